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
    if (command == recorder::RecorderCommand::Pause)
        capture->level->store(0.0f);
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
