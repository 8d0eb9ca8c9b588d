// One engine process in serving mode: started with `serve --port 0`, its port
// learnt from the first line of its standard output, both output pipes
// drained by reader threads, the last standard-error lines kept, its end seen
// by the readers. The handle owns the process: dropping or
// replacing it kills the process.
#pragma once

#include "core/error.h"
#include "core/poison_mutex.h"
#include "engine/process_end.h"
#include "engine/stderr_tail.h"
#include "platform/process/child.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine::sidecar {

class Sidecar {
  public:
    Sidecar(platform::process::Child child, std::shared_ptr<StderrTail> tail, std::uint16_t port,
            std::shared_ptr<ProcessEnd> end = std::make_shared<ProcessEnd>())
        : child_(std::move(child)), tail_(std::move(tail)), port_(port), end_(std::move(end)) {}
    Sidecar(Sidecar&& other) noexcept = default;
    Sidecar& operator=(Sidecar&& other) noexcept;
    ~Sidecar() { kill(); }

    // Ends the process (SIGKILL) and waits for it; the hook of on_end does
    // not run for this end. Never fails; nothing happens once the process has
    // been waited for, so it may run more than once.
    void kill();

    // Runs `hook` once when the process ends by itself (both its output pipes
    // reach their end), on a reader's thread; see ProcessEnd::on_end.
    void on_end(std::function<void()> hook) { end_->on_end(std::move(hook)); }

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:" and the port, no trailing slash.
    std::string base_url() const;
    pid_t pid() const { return child_.pid(); }
    const std::shared_ptr<StderrTail>& stderr_tail() const { return tail_; }
    // Whether the process has ended (it is reaped then); an error when its
    // state cannot be read.
    core::Result<bool> has_exited();

  private:
    platform::process::Child child_;
    std::shared_ptr<StderrTail> tail_;
    std::uint16_t port_ = 0;
    std::shared_ptr<ProcessEnd> end_;
};

// How long a starting engine may take to print its ready line before it is
// killed and the start reported as failed.
inline constexpr std::chrono::seconds kReadyLimit{60};

// What to start: the engine executable, ffmpeg when found (handed to the
// engine as KESTO_FFMPEG_PATH) and the ready limit.
struct Launch {
    std::filesystem::path kesto;
    std::optional<std::filesystem::path> ffmpeg;
    std::chrono::steady_clock::duration ready_limit = kReadyLimit;
};

// The engine and ffmpeg found beside the program or on PATH; fails with
// "kesto binary not found".
core::Result<Launch> find_launch();

// Starts an engine process found by find_launch and waits for its ready line.
// Blocks its thread (at most the ready limit plus a moment); a process whose
// start failed is killed before the error is returned.
core::Result<Sidecar> spawn();
core::Result<Sidecar> spawn(const Launch& launch);

// The outcome of stopping a held process.
enum class EngineStopOutcome { Killed, NotRunning, SkippedBusy };

// "killed", "not-running", "SKIPPED-BUSY".
std::string_view to_string(EngineStopOutcome outcome);

// A place that holds at most one engine process (the live meeting's).
using SidecarSlot = core::PoisonMutex<std::optional<Sidecar>>;

// Takes the process out of the slot (waiting for its lock) and kills it;
// SkippedBusy when the lock is poisoned.
EngineStopOutcome stop_slot(SidecarSlot& slot);

// Logs the power-throttling request for the process. Linux does not slow a
// process down behind its back the way this request guards against, so there
// is nothing to change; the line records the request.
void opt_out_of_power_throttling(const Sidecar& sidecar, bool opt_out);

}  // namespace engine::sidecar
