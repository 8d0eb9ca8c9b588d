// A dedicated engine process for one model, apart from the main engine: the
// live meeting's own engine, and the polish runner's. It is started on the
// user's device choice and falls back to the CPU; the main engine process is
// never touched and no model is downloaded.
#pragma once

#include "core/app.h"
#include "engine/live_chunk.h"
#include "engine/sidecar.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace engine::live {

// The stored device choice: engine.computeDevice, "auto" when it is missing,
// not a text or the store cannot be read.
std::string compute_device_setting();

struct DedicatedEngine {
    sidecar::Sidecar process;
    // "http://127.0.0.1:" and the process's port.
    std::string base_url;
    // The model ended up on the CPU.
    bool cpu = false;
};

// Starts an engine process and loads the model `model_id` from the models
// folder into it: on the device of the setting engine.computeDevice, then,
// when that fails, on the CPU in a new process. None when the id is invalid,
// the model file is missing, a process cannot be started or both loads fail;
// a process whose load failed is killed.
asio::awaitable<std::optional<DedicatedEngine>> spawn_dedicated_engine(core::App& app,
                                                                       std::string model_id);

// The reference a live session keeps to `engine`, whose process it put into
// `slot`: its address, this machine's thread choice when the model ended up
// on the CPU, its model and the slot.
DedicatedEngineRef dedicated_ref(const DedicatedEngine& engine, std::string model_id,
                                 std::shared_ptr<sidecar::SidecarSlot> slot);

// A session's dedicated engine is started again at most this many times over
// the whole session, whether each start worked or not.
inline constexpr std::uint32_t kDedicatedRestartLimit = 3;

// Starts the dedicated engine of `ended` again after a request could not
// reach it: a new process for its model (as spawn_dedicated_engine) takes the
// old one's place in its slot, and the old one is killed. None when the slot
// no longer holds the old process (its session has ended), the session has
// spent its kDedicatedRestartLimit restarts or no new process could be
// started. The reference answered carries the session's count on.
asio::awaitable<std::optional<DedicatedEngineRef>> restart_dedicated_engine(
    core::App& app, DedicatedEngineRef ended);

}  // namespace engine::live
