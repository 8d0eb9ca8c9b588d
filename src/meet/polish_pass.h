// The meeting polish pass: a recorded meeting's sources transcribed again on
// dedicated engines, merged into one time-ordered transcript, cut of one-word
// runs found nowhere else in the meeting, and the system channel's lines
// named after whoever the meeting's own speaker timeline says was speaking.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "engine/engine_state.h"
#include "engine/polish_slot.h"
#include "engine/transcript_segment.h"
#include "meet/meet_state.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meet {

// One recorded channel: 0 the microphone, 1 the system audio. A meeting's
// kept recording (`kept`) is polished channel by channel where it keeps its
// channels apart (the microphone first), each line taking its channel's
// speaker; where it holds their mix, its lines take no speaker: none is
// claimed for the user.
struct MeetingSource {
    std::int32_t speaker = 0;
    std::string wav_path;
    bool strong_speech = false;  // accepted, not used
    bool kept = false;
    static core::Result<MeetingSource> from_json(const core::Json& value);
};

struct MeetingTranscribeOptions {
    std::vector<MeetingSource> sources;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<float> temperature;
    std::optional<std::string> model_id;
    bool parallel = true;
    static core::Result<MeetingTranscribeOptions> from_json(const core::Json& value);
};

// The polished segments; none when the pass was cancelled or replaced by a
// newer one; the runner's error otherwise. The pass begun here replaces a
// running one.
asio::awaitable<core::Result<std::optional<std::vector<engine::TranscriptSegment>>>> polish_meeting(
    core::App& app, engine::EngineState& engine, engine::polish::MeetingPolishState& slot,
    MeetState& meet, MeetingTranscribeOptions options);

// Gives every system-channel line (speaker 1) the speaker who spoke most
// during it, by the timeline; other lines keep what they have.
void name_system_lines(SpeakerTimeline& timeline, std::vector<engine::TranscriptSegment>& segments);

}  // namespace meet
