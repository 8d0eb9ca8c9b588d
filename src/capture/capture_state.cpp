#include "capture/capture_state.h"

#include <utility>

namespace capture {

core::Result<ActiveCapture*> require_recording(std::optional<ActiveCapture>& slot) {
    if (!slot)
        return core::AppError("no recording in progress");
    return &*slot;
}

void drop_recording(CaptureState& state) {
    std::optional<ActiveCapture> dropped;
    {
        auto active = state.active.lock();
        dropped = std::exchange(*active, std::nullopt);
    }
    // It goes here, outside the capture lock.
}

std::optional<bool> is_meeting_recording(CaptureState& state) {
    auto active = state.active.lock();
    if (active.poisoned() || !*active)
        return std::nullopt;
    return (*active)->is_meeting;
}

ActivityHold meeting_activity(CaptureState& state) {
    auto active = state.active.lock();
    if (active.poisoned() || !*active)
        return nullptr;
    return (*active)->activity;
}

std::vector<std::shared_ptr<live::LiveTap>> live_taps(CaptureState& state) {
    auto active = state.active.lock();
    if (active.poisoned() || !*active)
        return {};
    return (*active)->taps;
}

}  // namespace capture
