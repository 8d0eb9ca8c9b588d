// The engine job gate: one transcription at a time on the main engine
// process. Final passes (dictation, meeting channel, file) go first: live
// meeting requests and the thread probe step aside while any final pass
// waits. A dictation that waits long tells the front end why.
#pragma once

#include "core/app.h"
#include "core/notifier.h"
#include "core/semaphore.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace engine {

// What holds the gate.
enum class WaitReason : std::uint8_t { Meeting = 0, Setup = 1, Other = 2 };

// "Meeting", "Setup", "Other": the name in log lines.
std::string_view log_name(WaitReason reason);
// "meeting", "setup", "other": the text in the dictation-waiting event.
std::string_view event_text(WaitReason reason);

// How long a dictation waits quietly before it says it is waiting.
inline constexpr std::chrono::seconds kDictationAnnounceDelay{3};

class EngineJobGate;

// The gate's permit while a job holds it. Releasing it (or its end) frees the
// holder first and then hands the permit to the next in line. Move-only; the
// gate must outlive it.
class EngineJobGuard {
  public:
    EngineJobGuard() = default;
    EngineJobGuard(EngineJobGuard&& other) noexcept = default;
    EngineJobGuard& operator=(EngineJobGuard&& other) noexcept;
    ~EngineJobGuard() { release(); }

    void release();
    bool held() const { return permit_.held(); }

  private:
    friend class EngineJobGate;
    EngineJobGuard(EngineJobGate* gate, core::Semaphore::Permit permit)
        : gate_(gate), permit_(std::move(permit)) {}

    EngineJobGate* gate_ = nullptr;
    core::Semaphore::Permit permit_;
};

class EngineJobGate {
  public:
    EngineJobGate() = default;
    EngineJobGate(const EngineJobGate&) = delete;
    EngineJobGate& operator=(const EngineJobGate&) = delete;

    // A final pass: waits its turn in arrival order; while it waits, yielding
    // acquisitions do not take the gate.
    asio::awaitable<EngineJobGuard> acquire_final();

    // A dictation: acquire_final, and when the gate has not come after
    // `announce_after`, "engine:dictation-waiting" with what holds it, then
    // again (not waiting) once it has come.
    asio::awaitable<EngineJobGuard> acquire_for_dictation(
        core::App& app,
        std::chrono::steady_clock::duration announce_after = kDictationAnnounceDelay);

    // A live meeting request or the thread probe: waits while any final pass
    // waits, and gives the permit back when one began to wait meanwhile.
    asio::awaitable<EngineJobGuard> acquire_yielding(WaitReason reason);

    // Records the holder and wraps the permit.
    EngineJobGuard mark_held(WaitReason reason, core::Semaphore::Permit permit);

    // What holds the gate now; none when it is free.
    std::optional<WaitReason> holder() const;
    // Final-pass acquisitions that have begun and hold no permit yet.
    std::uint64_t waiting_final_passes() const { return waiting_final_passes_.load(); }

  private:
    friend class EngineJobGuard;
    class FinalPassWait;

    void set_holder(std::optional<WaitReason> reason);

    core::Notifier notifier_;
    core::Semaphore job_lock_;
    std::atomic<std::uint64_t> waiting_final_passes_{0};
    mutable std::mutex holder_mutex_;
    std::optional<WaitReason> holder_;
};

// Logs "dictation waits for the engine ({reason})" or "dictation has the
// engine" and emits "engine:dictation-waiting" {waiting, reason}.
void announce_dictation_wait(core::App& app, std::optional<WaitReason> reason);

}  // namespace engine
