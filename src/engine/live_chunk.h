// One live meeting request: a window or chunk of a meeting's audio sent to
// the meeting's dedicated engine process, or to the main engine process in
// turn behind dictations and final passes. Its segments are cleaned and shown
// by the live-mode request itself; the caller learns only whether it worked.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "engine/client.h"
#include "engine/event_line.h"
#include "engine/sidecar.h"
#include "engine/transcript_cleanup.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace engine {

// How long a live request keeps retrying an engine that answers "busy",
// counted from its first attempt.
inline constexpr std::chrono::seconds kLiveBusyDeadline{600};

// The caller's reference to a dedicated engine process.
struct DedicatedEngineRef {
    std::string base_url;
    // The thread count pinned for that engine; none when it has none.
    std::optional<std::uint32_t> n_threads;
    // The model it serves and the slot that holds its process: what starting
    // it again takes (engine/live_engine.h).
    std::string model_id{};
    std::shared_ptr<sidecar::SidecarSlot> slot{};
    // The restarts its session has spent, shared by the references that
    // follow one another over the session (engine/live_engine.h).
    std::shared_ptr<std::atomic<std::uint32_t>> restarts =
        std::make_shared<std::atomic<std::uint32_t>>(0);
};

// Without `dedicated`: takes the main engine's job gate in the yielding way
// (reason Meeting) and gives it back as soon as the request loop ends. With
// it: the request goes there with the engine's own thread count (none when
// it has no pinned count, whatever `request` carries) and takes no gate.
// Either way an engine that answers "busy" is retried for up to 600 s.
// `meeting_words` is the meeting's word tally for the live clean-up.
asio::awaitable<core::Result<void>> transcribe_live_chunk(
    StreamOptions options, TranscribeRequest request, std::optional<DedicatedEngineRef> dedicated,
    core::App& app, std::filesystem::path wav, MeetingWordStats* meeting_words = nullptr);

}  // namespace engine
