#include "engine/job_gate.h"

#include "core/log.h"

namespace engine {

std::string_view log_name(WaitReason reason) {
    switch (reason) {
        case WaitReason::Meeting:
            return "Meeting";
        case WaitReason::Setup:
            return "Setup";
        case WaitReason::Other:
            return "Other";
    }
    return "Other";
}

std::string_view event_text(WaitReason reason) {
    switch (reason) {
        case WaitReason::Meeting:
            return "meeting";
        case WaitReason::Setup:
            return "setup";
        case WaitReason::Other:
            return "other";
    }
    return "other";
}

EngineJobGuard& EngineJobGuard::operator=(EngineJobGuard&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
        permit_ = std::move(other.permit_);
    }
    return *this;
}

void EngineJobGuard::release() {
    if (!permit_.held())
        return;
    // The next holder must never read the one before it.
    gate_->set_holder(std::nullopt);
    permit_.release();
}

// One final pass counted as waiting, from its start until it holds the
// permit. A wait that is abandoned (its task stops waiting) takes its count
// back and wakes the yielding acquisitions, which would otherwise wait for a
// final pass that never comes.
class EngineJobGate::FinalPassWait {
  public:
    explicit FinalPassWait(EngineJobGate& gate) : gate_(gate) { ++gate_.waiting_final_passes_; }
    FinalPassWait(const FinalPassWait&) = delete;
    FinalPassWait& operator=(const FinalPassWait&) = delete;
    ~FinalPassWait() { done(); }

    void done() {
        if (!counted_)
            return;
        counted_ = false;
        --gate_.waiting_final_passes_;
        gate_.notifier_.notify_all();
    }

  private:
    EngineJobGate& gate_;
    bool counted_ = true;
};

asio::awaitable<EngineJobGuard> EngineJobGate::acquire_final() {
    FinalPassWait wait(*this);
    core::Semaphore::Permit permit = co_await job_lock_.acquire();
    wait.done();
    co_return mark_held(WaitReason::Other, std::move(permit));
}

asio::awaitable<EngineJobGuard> EngineJobGate::acquire_for_dictation(
    core::App& app, std::chrono::steady_clock::duration announce_after) {
    FinalPassWait wait(*this);
    // One place in line for the whole wait, announced or not.
    core::Semaphore::Ticket ticket = job_lock_.enqueue();
    std::optional<core::Semaphore::Permit> permit = co_await ticket.wait_for(announce_after);
    bool announced = false;
    if (!permit) {
        announce_dictation_wait(app, holder().value_or(WaitReason::Other));
        announced = true;
        permit = co_await ticket.wait();
    }
    wait.done();
    EngineJobGuard guard = mark_held(WaitReason::Other, std::move(*permit));
    if (announced)
        announce_dictation_wait(app, std::nullopt);
    co_return guard;
}

asio::awaitable<EngineJobGuard> EngineJobGate::acquire_yielding(WaitReason reason) {
    for (;;) {
        // Registered before the test, so a notification between the test and
        // the wait is not lost.
        core::Notifier::Registration registration = notifier_.register_interest();
        if (waiting_final_passes_.load() > 0) {
            co_await registration.wait();
            continue;
        }
        core::Semaphore::Permit permit = co_await job_lock_.acquire();
        if (waiting_final_passes_.load() > 0) {
            // A final pass began to wait meanwhile: it goes first.
            permit.release();
            continue;
        }
        co_return mark_held(reason, std::move(permit));
    }
}

EngineJobGuard EngineJobGate::mark_held(WaitReason reason, core::Semaphore::Permit permit) {
    set_holder(reason);
    return EngineJobGuard(this, std::move(permit));
}

std::optional<WaitReason> EngineJobGate::holder() const {
    std::lock_guard lock(holder_mutex_);
    return holder_;
}

void EngineJobGate::set_holder(std::optional<WaitReason> reason) {
    std::lock_guard lock(holder_mutex_);
    holder_ = reason;
}

void announce_dictation_wait(core::App& app, std::optional<WaitReason> reason) {
    core::Json payload = core::Json::object();
    if (reason) {
        LOG_INFO("halvorn::engine", "dictation waits for the engine ({})", log_name(*reason));
        payload["waiting"] = true;
        payload["reason"] = event_text(*reason);
    } else {
        LOG_INFO("halvorn::engine", "dictation has the engine");
        payload["waiting"] = false;
        payload["reason"] = nullptr;
    }
    app.emit("engine:dictation-waiting", payload);
}

}  // namespace engine
