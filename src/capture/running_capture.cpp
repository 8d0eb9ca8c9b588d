/*
 * Builds snapshots of the recording capture and of those being stopped, each filled while the
 * matching lock is held, so the caller can read them after it is released. The taps in a snapshot
 * are shared owners and keep their taps alive as long as it exists.
 */
#include "capture/running_capture.h"

namespace capture {

std::optional<RunningCapture> running_capture(CaptureState& state) {
    // Read before the lock is taken, so time spent waiting for it does not count towards the
    // clock.
    const auto now = std::chrono::steady_clock::now();
    auto active = state.active.lock();
    if (active.poisoned() || !*active)
        return std::nullopt;
    const ActiveCapture& capture = **active;
    RunningCapture running;
    running.id = capture.id;
    running.is_meeting = capture.is_meeting;
    running.auto_start = capture.auto_start;
    running.clock = clock_at(capture, now);
    running.taps = capture.taps;
    return running;
}

std::vector<RunningCapture> ending_captures(CaptureState& state) {
    std::vector<RunningCapture> found;
    auto ending = state.ending.lock();
    if (ending.poisoned())
        return found;
    for (auto entry = ending->rbegin(); entry != ending->rend(); ++entry) {
        RunningCapture capture;
        capture.id = entry->id;
        capture.is_meeting = entry->is_meeting;
        capture.phase = entry->stop_done ? CapturePhase::Stopped : CapturePhase::Stopping;
        capture.auto_start = entry->auto_start;
        capture.clock = entry->clock;
        bool released = false;
        for (const auto& weak : entry->taps) {
            auto tap = weak.lock();
            // One expired tap is enough to mark the capture released. Its null pointer still goes
            // into the list, so a capture whose stop is running can be returned with null taps.
            released = released || !tap;
            capture.taps.push_back(std::move(tap));
        }
        // A stopped capture whose taps no session holds has ended for good.
        if (entry->stop_done && (released || entry->taps.empty()))
            continue;
        found.push_back(std::move(capture));
    }
    return found;
}

}  // namespace capture
