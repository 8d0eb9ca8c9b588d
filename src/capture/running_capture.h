// What the running capture is, as a page that (re)loads asks for it: its id,
// its kind, whether it is paused, how long it has run and been paused, and
// its live taps (a meeting's live session is known by them).
#pragma once

#include "capture/capture_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace capture {

struct RunningCapture {
    std::uint64_t id = 0;
    bool is_meeting = false;
    bool paused = false;
    std::chrono::steady_clock::duration elapsed{};  // since the start, pauses included
    std::chrono::steady_clock::duration paused_time{};
    std::vector<std::shared_ptr<live::LiveTap>> taps;
};

// None when idle or when the capture lock is poisoned. Waits while a start
// sets a capture up.
std::optional<RunningCapture> running_capture(CaptureState& state);

// Whether the capture running now has this id.
bool is_running_capture(CaptureState& state, std::uint64_t id);

}  // namespace capture
