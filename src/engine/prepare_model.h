// Model preparation: bringing the main engine process to a state in which it
// holds a given model on the user's device choice, with fallback to the CPU.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "engine/devices.h"
#include "engine/engine_state.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// One way of loading the model.
struct LoadAttempt {
    std::filesystem::path path;
    std::optional<std::string> label;  // the faster build whose file this is
    bool cpu = false;

    bool operator==(const LoadAttempt&) const = default;
};

// What a placement means for the load.
struct PlacementPlan {
    std::optional<devices::DeviceKind> kind;  // none for automatic placement
    std::optional<std::uint32_t> gpu_index;   // a named device's index
    std::optional<std::string> device_name;   // a named device's description
    bool warm_up = false;                     // only a named discrete card
    bool cpu = false;                         // the CPU was chosen
};

PlacementPlan plan_placement(const devices::DevicePlacement& placement);

// What a preparation fails with when the engine process could not be
// started: the model file was never tried.
struct EngineNotStarted {
    std::string message;
    std::string to_string() const { return message; }
};

// The attempts in order: the file for the placement's kind, then (unless the
// CPU was chosen) the file for the CPU on the CPU, then, when the last one was
// a faster build's, the model's own file on the CPU. Never more than three;
// the last is always on the CPU.
std::vector<LoadAttempt> build_load_attempts(const std::filesystem::path& models_dir,
                                             const std::string& model_id, const PlacementPlan& plan,
                                             const std::filesystem::path& own_file);

// Downloads the model file when it is missing, loads it on the placement
// for `device` ("auto", "cpu" or a device's description) trying the attempts
// in order, and records what was loaded. Sends "engine:model-progress" (load
// 0, then 100) and "engine:device" around a load; nothing when the model is
// already loaded in a living process. When every attempt fails the error is
// "CPU model load failed" with the last attempt's error as its cause, unless
// the engine ran and refused the model's own file ("model_load_failed") and
// that file is not `expected_bytes` long (the catalogue's size): then the
// file is not the whole model, it is removed so that the next preparation
// downloads it again, and the error is a ModelFileError "model_damaged". An
// engine that could not start or went away never has the file removed; one
// that could not start fails with EngineNotStarted.
// A process it starts is watched: should it end by itself, the model is
// loaded again (restart_engine.h).
asio::awaitable<core::Result<void>> prepare_model(
    std::shared_ptr<EngineState> state, core::App& app, std::string model_id, std::string device,
    std::optional<std::uint64_t> expected_bytes = std::nullopt);

// The load of a preparation again, for a caller that holds the engine lock:
// the process held is taken out and killed (the model it held is gone with
// it), then a new one is started, the attempts for the model and device
// choice are tried and what was loaded is recorded, with the same events.
// Nothing is downloaded: a model file that is not there any more fails.
asio::awaitable<core::Result<void>> load_model_again(std::shared_ptr<EngineState> state,
                                                     core::App& app, LoadedEngine& engine,
                                                     std::string model_id, std::string device);

}  // namespace engine
