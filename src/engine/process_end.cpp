/*
 * Counts down the pipe readers of a process and runs one hook at zero. The hook runs under the
 * mutex, so it must not call back into the same object.
 */
#include "engine/process_end.h"

#include <utility>

namespace engine::sidecar {

void ProcessEnd::mark_ended() {
    std::lock_guard lock(mutex_);
    if (readers_left_ > 0)
        --readers_left_;
    if (readers_left_ > 0)
        return;
    // Emptied before the call, so a further mark finds no hook to run.
    if (auto hook = std::exchange(hook_, nullptr))
        hook();
}

void ProcessEnd::on_end(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    if (readers_left_ == 0) {
        hook();
        return;
    }
    hook_ = std::move(hook);
}

void ProcessEnd::disarm() {
    std::lock_guard lock(mutex_);
    hook_ = nullptr;
}

}  // namespace engine::sidecar
