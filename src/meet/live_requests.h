// What the window and chunk requests of one live session share: the request
// context with its time-out bookkeeping, the request options, the float WAV
// writer, and the one engine call that both go through, with its time limit.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "engine/client.h"
#include "engine/event_line.h"
#include "engine/live_chunk.h"
#include "engine/transcript_cleanup.h"
#include "meet/live_meeting_state.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace engine::live {

namespace fs = std::filesystem;

// A session's requests: where they go and what they have cost so far.
struct RequestContext {
    RequestContext(core::App& a, std::uint64_t id, meet::LiveSessionStatus& s)
        : app(a), session_id(id), status(s) {}

    core::App& app;
    std::uint64_t session_id = 0;
    meet::LiveSessionStatus& status;
    meet::LiveMeetingOptions options;
    std::optional<DedicatedEngineRef> dedicated;  // none: the main engine, in turn
    std::optional<fs::path> engine_vad;           // chunks only; cleared once refused
    fs::path ffmpeg;
    std::chrono::steady_clock::duration min_timeout = std::chrono::seconds(600);
    meet::SpeakerLookup speakers;
    // Requests in a row that got no answer in time.
    std::uint32_t consecutive_timeouts = 0;
    // Seconds of meeting audio given up on (not transcribed, not retried).
    double given_up_secs = 0.0;
    // The meeting's word statistics for the live clean-up.
    MeetingWordStats words;
};

// Two requests in a row without an answer: the engine has stopped answering.
inline constexpr std::uint32_t kStallTimeouts = 2;

// max(floor, 8 x the average seconds per request).
std::chrono::steady_clock::duration request_timeout(
    const meet::LiveSessionStatus& status,
    std::chrono::steady_clock::duration floor = std::chrono::seconds(600));

TranscribeRequest live_request(const meet::LiveMeetingOptions& options,
                               std::optional<fs::path> vad_model);

// A mono WAV of 32-bit float samples.
core::Result<void> write_float_wav(const fs::path& path, std::span<const float> samples,
                                   std::uint32_t rate);

// One request of the session to its engine; its segments are shown as they come.
asio::awaitable<core::Result<void>> send_live_request(RequestContext& ctx, fs::path wav,
                                                      StreamOptions options,
                                                      TranscribeRequest request);

// The request's bookkeeping when it ended in time: in-flight back to 0, the
// average seconds per request updated, the time-out count reset.
void note_answered(RequestContext& ctx, std::chrono::steady_clock::time_point started);
// ... and when it did not.
void note_timed_out(RequestContext& ctx);

}  // namespace engine::live
