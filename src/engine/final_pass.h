// The final transcription pass: one finished WAV file turned into cleaned
// transcript segments, on the main engine process (in turn, through the job
// gate) or on a dedicated one; and the request loop that waits out an engine
// busy with another transcription.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "core/timing.h"
#include "engine/client.h"
#include "engine/engine_state.h"
#include "engine/event_line.h"
#include "engine/transcript_cleanup.h"
#include "engine/transcript_segment.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// How long a final pass keeps retrying an engine that answers "busy".
inline constexpr std::chrono::seconds kFinalPassBusyDeadline{120};

// How long one engine request of a final pass may take before it is given
// up (and the connection closed, which stops the engine's work): five
// minutes, plus ten times the audio's length, or one hour when the length is
// unknown. Long enough for a large model on a slow CPU, yet finite, so a
// wedged engine cannot hold the job gate for ever.
std::chrono::steady_clock::duration request_limit(std::optional<double> audio_seconds);

// Whether the error is the engine's own "busy".
bool is_busy_error(const core::AppError& error);

// One transcription request to an engine: the audio, what to ask, how to
// read the answer, and how long to wait for it.
struct Transcription {
    std::filesystem::path wav;
    TranscribeRequest request;
    StreamOptions options;
    // One request is given up after this long; none waits as long as the
    // engine takes.
    std::optional<std::chrono::steady_clock::duration> limit;
    // A live chunk's meeting, whose word counts the live clean-up keeps.
    MeetingWordStats* meeting_words = nullptr;
    // How long answers of "busy" are retried, and the name the waits are
    // logged under.
    std::chrono::steady_clock::duration busy_deadline = kFinalPassBusyDeadline;
    std::string label = "transcription";
};

// One transcription request and its streamed answer. A live request's
// segments get the live clean-up and are emitted afterwards; other requests'
// segments are emitted as they arrive. A request still running after its
// limit is given up with "kesto did not finish the transcription within ...".
asio::awaitable<core::Result<std::vector<StreamSegment>>> transcribe_once(std::string base_url,
                                                                          Transcription job,
                                                                          core::App& app);

// transcribe_once against `base_url`, retried with growing pauses (250 ms,
// doubling up to 2 s) while the engine answers "busy" and less than the
// job's busy deadline has passed. The waits are logged under its label.
asio::awaitable<core::Result<std::vector<StreamSegment>>> retry_while_busy(std::string base_url,
                                                                           Transcription job,
                                                                           core::App& app);

// The same against the main engine process: its address, and its pinned
// thread count when the request has none and the model runs on the CPU, are
// read under the engine lock first. Fails with "no model loaded — call
// engine_prepare_model first" when there is no process. A request that cannot
// reach the engine has it started again (restart_engine) and, once it is
// back, goes again, once; otherwise its error stands.
asio::awaitable<core::Result<std::vector<StreamSegment>>> transcribe_with_busy_wait(
    EngineState& state, Transcription job, core::App& app);

// What a final pass transcribes, and where.
struct FinalPassRequest {
    std::filesystem::path wav;
    TranscribeRequest request;
    StreamOptions options;
    timing::PassKind kind = timing::PassKind::Dictation;
    // A dedicated engine's address; none runs on the main engine, in turn.
    std::optional<std::string> dedicated_base_url;
};

// The whole pass: prompt fitting, silence pre-trim, the gate (main engine
// only; a dictation announces a long wait), the request, time mapping and the
// clean-up of the pass's kind. Logs its "transcribe-timing" line however it
// ends.
asio::awaitable<core::Result<std::vector<TranscriptSegment>>> final_pass(FinalPassRequest pass,
                                                                         core::App& app,
                                                                         EngineState& state);

}  // namespace engine
