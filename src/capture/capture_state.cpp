/*
 * Holds the steps that move a capture from the running slot to the list of ending ones, and the
 * reads of the running capture. A take locks `active` first and `ending` inside it; code that
 * needs both must keep that order, or two threads can block each other. The last three functions
 * hand out copies, so their answers stay usable after the lock is released.
 */
#include "capture/capture_state.h"

#include <utility>

namespace capture {

CaptureClock clock_at(const ActiveCapture& capture, std::chrono::steady_clock::time_point now) {
    CaptureClock clock;
    clock.paused = capture.paused_since.has_value();
    clock.elapsed = now - capture.started;
    clock.paused_time = capture.paused_before;
    // A pause still open is added up to `now`: with 5 s paused before and a pause running since 20
    // s, the clock at 26 s shows 26 s elapsed and 11 s paused.
    if (capture.paused_since)
        clock.paused_time += now - *capture.paused_since;
    return clock;
}

// The pointer reaches into the slot, so it may be used only while the caller holds the lock and
// the slot stays filled.
core::Result<ActiveCapture*> require_recording(std::optional<ActiveCapture>& slot) {
    if (!slot)
        return core::AppError("no recording in progress");
    return &*slot;
}

namespace {

EndingCapture ending_of(const ActiveCapture& capture, std::chrono::steady_clock::time_point now) {
    EndingCapture ending;
    ending.id = capture.id;
    ending.is_meeting = capture.is_meeting;
    ending.auto_start = capture.auto_start;
    ending.clock = clock_at(capture, now);
    // Stored as weak pointers, so the list does not itself keep the taps alive and their expiry
    // shows that the last holder has let go.
    ending.taps.assign(capture.taps.begin(), capture.taps.end());
    return ending;
}

bool taps_released(const EndingCapture& ending) {
    for (const auto& tap : ending.taps) {
        if (!tap.expired())
            return false;
    }
    return true;
}

}  // namespace

core::Result<std::optional<ActiveCapture>> take_recording(CaptureState& state,
                                                          std::optional<std::uint64_t> capture_id) {
    const auto now = std::chrono::steady_clock::now();
    auto active = state.active.lock();
    if (active.poisoned())
        return core::AppError(kCaptureLockPoisoned);
    if (capture_id && (!*active || (*active)->id != *capture_id))
        return std::optional<ActiveCapture>();
    if (auto running = require_recording(*active); !running)
        return std::move(running).error();
    {
        auto ending = state.ending.lock();
        if (ending.poisoned())
            return core::AppError(kCaptureLockPoisoned);
        // Nothing here runs when a tap expires, so meetings whose taps went after their stop are
        // cleared at the next take or stop.
        std::erase_if(*ending, [](const EndingCapture& entry) {
            return entry.stop_done && taps_released(entry);
        });
        ending->push_back(ending_of(**active, now));
    }
    // The exchange empties the slot; a plain move would leave it filled with a moved-from capture
    // that still counts as running.
    return std::exchange(*active, std::nullopt);
}

void stop_done(CaptureState& state, std::uint64_t capture_id) {
    auto ending = state.ending.lock();
    if (ending.poisoned())
        return;
    // The flag is only ever raised, so entries whose stop finished earlier keep theirs.
    for (auto& entry : *ending)
        entry.stop_done = entry.stop_done || entry.id == capture_id;
    std::erase_if(*ending, [](const EndingCapture& entry) {
        return entry.stop_done && taps_released(entry);
    });
}

void drop_recording(CaptureState& state) {
    std::optional<ActiveCapture> dropped;
    {
        auto active = state.active.lock();
        // Done without asking whether the lock is poisoned, so the capture is dropped in that case
        // too.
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
    // A caller that keeps these pointers keeps the taps from expiring, and with them the capture's
    // entry in the ending list.
    return (*active)->taps;
}

}  // namespace capture
