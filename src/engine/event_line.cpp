/*
 * Takes one line of the engine's answer at a time and sorts it by event type. Segment events go
 * through a fixed path: choose the speech piece, drop unwanted text, build the transcript segment,
 * correct its times, report progress, emit it unless live, and append it to the caller's vector.
 * Progress and result events are only traced, and an error event fills the caller's error slot.
 * Nothing is kept between lines except in those two outputs.
 */
#include "engine/event_line.h"

#include "core/log.h"
#include "core/unicode.h"
#include "engine/closing_phrases.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

namespace {

constexpr const char* kEventLineLog = "halvorn::engine";

struct Mapping {
    bool keep = true;
    std::optional<std::size_t> piece;
    bool check_hallucinations = false;
};

// Picks the piece that shares the most time with the event. For an event from 1.0 to 3.0 s and
// pieces at 0–1.5 and 2.0–4.0 the overlaps are 0.5 and 1.0, so the second wins; on a tie the later
// piece does. The caption test then follows that piece's flag, not the request's.
Mapping choose_mapping(const client::SegmentEvent& event, const StreamOptions& options) {
    if (!options.pieces)
        return {true, std::nullopt, options.check_hallucinations};
    const auto& pieces = *options.pieces;
    std::optional<std::size_t> best;
    double best_overlap = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        double overlap = std::min(event.end, pieces[i].packed_end) -
                         std::max(event.start, pieces[i].packed_start);
        if (!best || overlap >= best_overlap) {
            best = i;
            best_overlap = overlap;
        }
    }
    // Written as a negated comparison so that a not-a-number overlap is dropped too, along with
    // events that merely touch a piece and an empty piece list.
    if (!best || !(best_overlap > 0)) {
        LOG_INFO(kEventLineLog,
                 "[live] dropped a segment inside a separator of channel {}'s window from {:.1f}s "
                 "({} chars)",
                 options.channel_speaker ? std::to_string(*options.channel_speaker) : "?",
                 pieces.empty() ? 0.0 : pieces.front().timeline_start,
                 core::unicode::code_points(event.text));
        return {false, std::nullopt, false};
    }
    return {true, best, pieces[*best].check_hallucinations};
}

TranscriptSegment build_segment(const client::SegmentEvent& event, const StreamOptions& options,
                                const std::optional<std::size_t>& piece_index) {
    TranscriptSegment segment;
    if (piece_index) {
        const PackedPiece& piece = (*options.pieces)[*piece_index];
        // Times are clamped to the piece. With a piece packed at 2.0–5.0 s and placed at 60 s, an
        // event from 1.5 to 4.0 s becomes 60.0 to 62.0 s, stored as 6000 and 6200.
        double start = piece.timeline_start + std::max(event.start - piece.packed_start, 0.0);
        double end = piece.timeline_start + std::min(piece.packed_end - piece.packed_start,
                                                     std::max(event.end - piece.packed_start, 0.0));
        if (end < start)
            end = start;
        segment.start_cs = seconds_to_cs(start);
        segment.stop_cs = seconds_to_cs(end);
        segment.speaker = piece.speaker             ? piece.speaker
                          : options.channel_speaker ? options.channel_speaker
                                                    : event.speaker;
        segment.speaker_name =
            piece.speaker_name ? piece.speaker_name : options.channel_speaker_name;
    } else {
        segment.start_cs = seconds_to_cs(event.start) + options.offset_cs;
        segment.stop_cs = seconds_to_cs(event.end) + options.offset_cs;
        segment.speaker = options.channel_speaker ? options.channel_speaker : event.speaker;
        segment.speaker_name = options.channel_speaker_name;
    }
    segment.text = event.text;
    segment.provisional = options.provisional;
    segment.live_session = options.live_session;
    return segment;
}

void handle_segment(const client::SegmentEvent& event, const StreamOptions& options, core::App& app,
                    std::vector<StreamSegment>& segments) {
    Mapping mapping = choose_mapping(event, options);
    if (!mapping.keep)
        return;
    if (mapping.check_hallucinations && looks_like_caption(event.text)) {
        LOG_DEBUG(kEventLineLog, "[live] dropped a provisional hallucination segment ({} chars)",
                  core::unicode::code_points(event.text));
        return;
    }
    TranscriptSegment segment = build_segment(event, options, mapping.piece);
    // Mapped segments are already on the meeting's timeline, so only unmapped ones are converted,
    // and this must come before progress reads the stop time.
    if (options.recording_time && !mapping.piece) {
        segment.start_cs = options.recording_time(segment.start_cs);
        segment.stop_cs = options.recording_time(segment.stop_cs);
    }
    if (options.progress)
        options.progress(segment.stop_cs);
    // Has to precede the push below, which moves the segment away.
    if (!options.live)
        emit_segment(app, segment);
    segments.push_back({std::move(segment), mapping.piece});
}

}  // namespace

std::int64_t seconds_to_cs(double seconds) {
    double cs = std::round(seconds * 100.0);
    if (std::isnan(cs))
        return 0;
    // 2^63 is exact as a double but one above the largest int64, hence >= here; -2^63 itself fits,
    // hence the strict < below. Both infinities saturate through these tests, which keep the final
    // cast in range.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (cs >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (cs < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cs);
}

bool looks_like_caption(std::string_view text) {
    if (is_hallucination_phrase(text))
        return true;
    std::string trimmed = core::unicode::trim(text);
    // Two marks and something between them need at least three bytes.
    if (trimmed.size() < 3)
        return false;
    static constexpr std::pair<char, char> kPairs[] = {{'(', ')'}, {'[', ']'}, {'*', '*'}};
    for (auto [open, close] : kPairs) {
        if (trimmed.front() != open || trimmed.back() != close)
            continue;
        // A mark inside means more than one caption or mixed text: "(a) b (c)" leaves "a) b (c"
        // and is not a caption, while "[music]" leaves "music" and is. A blank inside, as in "[
        // ]", does not count either.
        std::string_view inner = std::string_view(trimmed).substr(1, trimmed.size() - 2);
        if (inner.find(open) != std::string_view::npos ||
            inner.find(close) != std::string_view::npos) {
            continue;
        }
        if (!core::unicode::trim(inner).empty())
            return true;
    }
    return false;
}

void handle_event_line(std::string_view line, const StreamOptions& options, core::App& app,
                       std::vector<StreamSegment>& segments,
                       std::optional<client::KestoApiError>& error) {
    auto event = client::parse_event_or_warn(line);
    if (!event)
        return;
    if (auto* progress = std::get_if<client::ProgressEvent>(&*event)) {
        LOG_TRACE(kEventLineLog, "transcription progress: {}%", progress->progress);
    } else if (auto* result = std::get_if<client::ResultEvent>(&*event)) {
        LOG_TRACE(kEventLineLog, "transcription result: {} chars",
                  core::unicode::code_points(result->text));
    } else if (auto* failure = std::get_if<client::ErrorEvent>(&*event)) {
        // A later error event replaces an earlier one; segments already collected stay.
        error = client::KestoApiError::from(failure->code, failure->message);
    } else {
        // Takes the segment as the one type left, so a new event type needs its own branch above
        // or std::get throws.
        handle_segment(std::get<client::SegmentEvent>(*event), options, app, segments);
    }
}

void emit_segment(core::App& app, const TranscriptSegment& segment) {
    app.emit("engine:segment", segment.to_json());
}

}  // namespace engine
