// Engine commands: thin adapters from the command table to the engine.
#pragma once

#include "core/command_error.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/json.h"
#include "engine/transcript_segment.h"

#include <optional>
#include <string>
#include <vector>

namespace api::engine_api {

// The argument `opts` of engine_transcribe.
struct TranscribeOptions {
    std::string wav_path;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<float> temperature;
    bool strong_speech = true;  // false: marginal speech, use the voice-activity model
    std::optional<std::uint64_t> capture_id;  // the dictation the audio is of

    static core::Result<TranscribeOptions> from_json(const core::Json& value);
};

// {"segments": [...]}: the answer of the transcription commands.
core::Json segments_response(const std::vector<engine::TranscriptSegment>& segments);

// An engine's own error keeps its code and message; any other error is
// "internal_error" with its outermost message.
CommandError engine_error(const core::AppError& error);

void add_engine_commands(core::CommandTable& table);

}  // namespace api::engine_api
