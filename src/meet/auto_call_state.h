// What the automatic meeting start and stop knows about the call the browser
// extension reports (kept in MeetState behind a lock of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace meet {

struct AutoCallState {
    using Clock = std::chrono::steady_clock;

    std::optional<std::int64_t> last_ts_ms;          // tsMs of the newest report taken
    std::optional<Clock::time_point> alone_since;    // alone after having had company
    Clock::time_point left_at;                       // when the pending stop was armed
    std::optional<Clock::time_point> stop_deadline;  // when the call counts as ended
    bool in_call = false;
    bool had_company = false;
};

// How long the call must stay ended before the meeting is stopped.
struct AutoStopDelays {
    std::chrono::milliseconds left_explicit{5'000};  // "explicit", "tab-closed"
    std::chrono::milliseconds left_other{20'000};    // other reasons, or none
    std::chrono::milliseconds alone{30'000};         // alone after company
    std::chrono::milliseconds wake_after{250};       // a timer wakes this much later
};

}  // namespace meet
