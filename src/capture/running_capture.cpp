#include "capture/running_capture.h"

namespace capture {

std::optional<RunningCapture> running_capture(CaptureState& state) {
    const auto now = std::chrono::steady_clock::now();
    auto active = state.active.lock();
    if (active.poisoned() || !*active)
        return std::nullopt;
    const ActiveCapture& capture = **active;
    RunningCapture running;
    running.id = capture.id;
    running.is_meeting = capture.is_meeting;
    running.paused = capture.paused_since.has_value();
    running.elapsed = now - capture.started;
    running.paused_time = capture.paused_before;
    if (capture.paused_since)
        running.paused_time += now - *capture.paused_since;
    running.taps = capture.taps;
    return running;
}

bool is_running_capture(CaptureState& state, std::uint64_t id) {
    auto active = state.active.lock();
    return !active.poisoned() && *active && (*active)->id == id;
}

}  // namespace capture
