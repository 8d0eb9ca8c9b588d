// What a transcription request does with each line of the engine's answer:
// parse it, record an error event, and turn a segment event into a transcript
// segment (mapped onto a live meeting's timeline when the audio was packed
// from speech pieces, captions and closing phrases dropped where asked),
// report progress and show the segment to the front end.
#pragma once

#include "core/app.h"
#include "engine/kesto_event.h"
#include "engine/transcript_segment.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One speech piece placed into the audio of a speech-packed live window.
struct PackedPiece {
    std::optional<std::string> speaker_name;
    std::optional<std::int32_t> speaker;
    double packed_start = 0;    // seconds in the sent audio
    double packed_end = 0;      // seconds in the sent audio
    double timeline_start = 0;  // seconds on the meeting's timeline
    bool check_hallucinations = false;
};

// Fixed for one request.
struct StreamOptions {
    std::optional<std::uint64_t> live_session;
    std::optional<std::int32_t> channel_speaker;  // replaces the engine's speaker
    std::optional<std::string> channel_speaker_name;
    std::int64_t offset_cs = 0;  // added to segments not mapped through a piece
    std::function<void(std::int64_t stop_cs)> progress;  // called per accepted segment
    // For audio cut before it was sent: turns the times of a segment not
    // mapped through a piece into times of the recording, before the segment
    // is reported, shown or kept.
    std::function<std::int64_t(std::int64_t cs)> recording_time;
    const std::vector<PackedPiece>* pieces = nullptr;  // borrowed for the request
    bool provisional = false;
    bool check_hallucinations = false;  // caption test when there are no pieces
    bool live = false;                  // live segments are emitted by the live request itself
    // A live segment about to be shown, before its "engine:segment"; called
    // on the blocking pool (it may flush to the disk).
    std::function<void(const TranscriptSegment&)> on_live_shown;
};

// An accepted segment and the index of the piece it was mapped through.
struct StreamSegment {
    TranscriptSegment segment;
    std::optional<std::size_t> piece;
};

// Handles one event line; an unparsable line is logged and skipped.
void handle_event_line(std::string_view line, const StreamOptions& options, core::App& app,
                       std::vector<StreamSegment>& segments,
                       std::optional<client::KestoApiError>& error);

// Emits "engine:segment" with the segment's JSON to every window.
void emit_segment(core::App& app, const TranscriptSegment& segment);

// Centiseconds of a time in seconds: nearest integer, halves away from zero,
// saturated (not-a-number gives 0).
std::int64_t seconds_to_cs(double seconds);

// Whether a segment's text is a closing phrase or one bracketed or starred
// caption such as "[music]" or "(applause)".
bool looks_like_caption(std::string_view text);

}  // namespace engine
