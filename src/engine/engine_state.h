// The main engine process and what it holds, shared by model preparation,
// the final passes, the thread probe and shutdown.
#pragma once

#include "core/async_mutex.h"
#include "engine/devices.h"
#include "engine/job_gate.h"
#include "engine/prompt_tokens.h"
#include "engine/sidecar.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// What the main engine process holds. Changed only under the engine lock.
struct LoadedEngine {
    std::optional<sidecar::Sidecar> process;
    // The id asked for by the last successful preparation (also when a faster
    // build's file was loaded); cleared whenever the process is taken out.
    std::optional<std::string> model_id;
    // The device choice of the last successful preparation ("auto", "cpu" or a
    // device's description): with model_id, what a restart prepares again.
    std::optional<std::string> device;
    // Restarts of a process that had ended by itself, counted over the run:
    // neither a request nor a preparation sets it back, only the user's
    // explicit "Try again" (allow_restarts_again).
    std::uint32_t restarts = 0;
    std::optional<std::filesystem::path> loaded_path;
    // Threads the requests ask for; set only while the model runs on the CPU.
    std::optional<std::uint32_t> n_threads;
    std::shared_ptr<const prompt_tokens::PromptVocabulary> vocabulary;
    bool cpu_only = false;
    // The kind of device serving the model; none while unknown.
    std::optional<devices::DeviceKind> device_kind;
};

// "gpu", "igpu", "cpu", or "unknown" for none.
std::string_view device_kind_text(std::optional<devices::DeviceKind> kind);

// Created empty at set-up, kept until exit; always held by a shared pointer.
class EngineState : public std::enable_shared_from_this<EngineState> {
  public:
    // The loaded engine while the lock is held. Move-only.
    class Lock {
      public:
        LoadedEngine& operator*() const { return *engine_; }
        LoadedEngine* operator->() const { return engine_; }
        void unlock() { guard_.unlock(); }

      private:
        friend class EngineState;
        Lock(core::AsyncMutex::Guard guard, LoadedEngine* engine)
            : guard_(std::move(guard)), engine_(engine) {}
        core::AsyncMutex::Guard guard_;
        LoadedEngine* engine_;
    };

    EngineState() = default;
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // Waits in arrival order for the engine lock.
    asio::awaitable<Lock> lock();
    // The lock when nobody holds it or waits for it; never waits.
    std::optional<Lock> try_lock();

    EngineJobGate job_gate;
    // Set by the preparation that starts the CPU thread probe, cleared by the
    // probe when it ends: at most one probe runs.
    std::atomic<bool> thread_probe_running{false};
    // Whether a meeting is being recorded (the thread probe stays out of its
    // way). Registered at set-up by the layer that records; none counts as no.
    std::function<bool()> meeting_recording;

  private:
    core::AsyncMutex mutex_;
    LoadedEngine loaded_;
};

}  // namespace engine
