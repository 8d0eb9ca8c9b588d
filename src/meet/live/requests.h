// The one request path of a live session, for windows and chunks alike: the
// request context with its time-out bookkeeping, and a request built, sent,
// retried once and given up on within its time limit. What differs between a
// window and a chunk (how the file sent is made, how its lines are placed, a
// failure's own rule) comes in with the request.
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
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meet::live {

namespace fs = std::filesystem;

// A session's requests: where they go and what they have cost so far.
struct RequestContext {
    RequestContext(core::App& a, std::uint64_t id, LiveSessionStatus& s)
        : app(a), session_id(id), status(s) {}

    core::App& app;
    std::uint64_t session_id = 0;
    LiveSessionStatus& status;
    LiveMeetingOptions options;
    std::optional<engine::DedicatedEngineRef> dedicated;  // none: the main engine, in turn
    std::optional<fs::path> engine_vad;                   // chunks only; cleared once refused
    fs::path ffmpeg;
    std::chrono::steady_clock::duration min_timeout = std::chrono::seconds(600);
    SpeakerLookup speakers;
    // Requests in a row that got no answer in time.
    std::uint32_t consecutive_timeouts = 0;
    // Seconds of meeting audio given up on (not transcribed, not retried).
    double given_up_secs = 0.0;
    // The meeting's word statistics for the live clean-up.
    engine::MeetingWordStats words;
};

// Two requests in a row without an answer: the engine has stopped answering.
inline constexpr std::uint32_t kStallTimeouts = 2;

// max(floor, 8 x the average seconds per request).
std::chrono::steady_clock::duration request_timeout(
    const LiveSessionStatus& status,
    std::chrono::steady_clock::duration floor = std::chrono::seconds(600));

engine::TranscribeRequest live_request(const LiveMeetingOptions& options,
                                       std::optional<fs::path> vad_model);

// A mono WAV of 32-bit float samples.
core::Result<void> write_float_wav(const fs::path& path, std::span<const float> samples,
                                   std::uint32_t rate);

// How the log lines about one request name it.
struct RequestNames {
    std::string brief;          // "a window of 2.5s", "a 2.5s chunk"
    std::string full;           // with its channel (a chunk's also where it starts)
    std::string timed_out;      // the same for a request that got no answer in time
    std::string kind;           // "window", "chunk"
    std::string build_failure;  // "could not build it", "could not normalize it"
};

// One request of the session, a window or a chunk.
struct LiveRequest {
    RequestNames names;
    std::vector<float> samples;  // at `rate`
    std::uint32_t rate = 1;
    double secs = 0.0;          // of meeting audio; given up on when the request fails
    std::uint32_t speaker = 0;  // whose audio: 0 the microphone's, 1 the system's
    bool full_window = false;   // a window its limit closed (LiveWindow::full)
    engine::StreamOptions options;
    // Where a window's pieces lie in the file sent; empty for a chunk.
    std::vector<engine::PackedPiece> pieces;
    // Makes the file sent from the float WAV of the samples (on the blocking pool).
    std::function<core::Result<void>(const fs::path& float_wav, const fs::path& sent)> build;
    // Whether it carries the session's engine VAD model while that is armed.
    bool engine_vad = false;
    // A failed attempt's own rule (`sent_vad`: the attempt carried the VAD
    // model); true when the next attempt goes at once, without the pause.
    std::function<bool(RequestContext& ctx, const core::AppError& error, bool sent_vad)> on_failure;
};

// Sends one request within the session's time limit: the audio written and
// built, then up to two attempts a second apart (at once when the first could
// not reach the dedicated engine and it was started again); a request that
// fails or gets no answer in time is given up on (its seconds counted). False
// once the engine has stopped answering.
asio::awaitable<bool> run_request(RequestContext& ctx, LiveRequest request);

}  // namespace meet::live
