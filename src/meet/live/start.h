// The start of a live session once it has the engine: ffmpeg and the taps
// must be there; a separate live model gets an engine process of its own; the
// engine's voice-activity model is found; and the in-app Silero model, checked
// against its pinned digest, decides between speech-packed windows and chunks.
#pragma once

#include "capture/silero_model.h"
#include "core/app.h"
#include "engine/live_chunk.h"
#include "meet/live_meeting_state.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace meet::live {

namespace fs = std::filesystem;

struct LiveRuntime {
    std::optional<engine::DedicatedEngineRef> dedicated;  // none: the main engine
    std::optional<fs::path> engine_vad;
    fs::path ffmpeg;
    meet::TapList taps;
    // Present: speech-packed windows; none: fixed chunks.
    std::shared_ptr<const capture::silero::SileroModel> inapp_model;
};

// None when the session cannot run (no ffmpeg, no taps).
asio::awaitable<std::optional<LiveRuntime>> start_session(
    core::App& app, meet::LiveMeetingOptions options, meet::TapList taps,
    std::shared_ptr<engine::sidecar::SidecarSlot> slot, const meet::LiveSessionControl& control,
    std::uint64_t id, const meet::LiveSessionEnvironment& environment);

// The in-app model from the first folder that holds it ("vad", then
// "resources/vad"); none when no folder does, an error when it will not load.
core::Result<std::optional<std::shared_ptr<const capture::silero::SileroModel>>> load_inapp_model(
    const std::vector<fs::path>& dirs);

// Asks that the engine serving the session is not slowed down (on) or hands
// that back (off).
asio::awaitable<void> set_engine_qos(bool on, bool dedicated,
                                     std::shared_ptr<engine::sidecar::SidecarSlot> slot,
                                     core::App& app);

}  // namespace meet::live
