// A dedicated engine process for one model, apart from the main engine: the
// live meeting's own engine, and the polish runner's. It is started on the
// user's device choice and falls back to the CPU; the main engine process is
// never touched and no model is downloaded.
#pragma once

#include "core/app.h"
#include "engine/sidecar.h"

#include <asio/awaitable.hpp>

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

}  // namespace engine::live
