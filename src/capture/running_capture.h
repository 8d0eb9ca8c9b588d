// What records, as a page that (re)loads asks for it: the running capture,
// or else a capture whose stop has taken it but whose end the page may still
// adopt (its stop runs, or its live session still finishes). Its id, kind,
// phase, whether it is paused, how long it has run and been paused, whether
// a call started it, the library row once saved, and its live taps (a
// meeting's live session is known by them).
#pragma once

#include "capture/capture_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capture {

enum class CapturePhase {
    Recording,
    Stopping,  // its stop runs: normalise, mix, keep
    Stopped,   // its stop is done; its live session may still finish
};

struct RunningCapture {
    std::uint64_t id = 0;
    bool is_meeting = false;
    CapturePhase phase = CapturePhase::Recording;
    bool auto_start = false;
    CaptureClock clock;
    std::vector<std::shared_ptr<live::LiveTap>> taps;
};

// The capture that records now. None when idle or when the capture lock is
// poisoned. Waits while a start sets a capture up.
std::optional<RunningCapture> running_capture(CaptureState& state);

// The captures taken by their stop that a page may still adopt, newest
// first: each while its stop runs, and after it as long as its live taps are
// held (by a live session that still finishes). Empty when the lock is
// poisoned.
std::vector<RunningCapture> ending_captures(CaptureState& state);

}  // namespace capture
