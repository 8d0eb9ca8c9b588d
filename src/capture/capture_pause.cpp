/*
 * Passes one command to every recorder and keeps the pause clock in step, all under the capture
 * lock. The hook is called after that lock is released, and not at all when nothing is recording.
 */
#include "capture/capture_pause.h"

namespace capture {

namespace {

core::Result<void> send_to_recorders(CaptureState& state, recorder::RecorderCommand command) {
    auto active = state.active.lock();
    if (active.poisoned())
        return core::AppError(kCaptureLockPoisoned);
    ActiveCapture* capture = ORVEL_TRY(require_recording(*active));
    for (auto& handle : capture->recorders)
        recorder::send_command(handle, command);
    const auto now = std::chrono::steady_clock::now();
    if (command == recorder::RecorderCommand::Pause) {
        capture->level->store(0.0f);
        // A repeated pause keeps the first instant, so the time already paused still counts.
        if (!capture->paused_since)
            capture->paused_since = now;
    } else if (capture->paused_since) {
        // Pauses of 5 s and then 7 s add up to 12 s here.
        capture->paused_before += now - *capture->paused_since;
        capture->paused_since.reset();
    }
    return core::Ok{};
}

}  // namespace

core::Result<void> pause_recording(CaptureState& state) {
    ORVEL_TRY_VOID(send_to_recorders(state, recorder::RecorderCommand::Pause));
    if (state.hooks.paused)
        state.hooks.paused();
    return core::Ok{};
}

core::Result<void> resume_recording(CaptureState& state) {
    ORVEL_TRY_VOID(send_to_recorders(state, recorder::RecorderCommand::Resume));
    if (state.hooks.resumed)
        state.hooks.resumed();
    return core::Ok{};
}

}  // namespace capture
