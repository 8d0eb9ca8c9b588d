// A recording's stop as one step of the back end: the capture asked for is
// taken at once (of two stops of one capture, one takes it), a meeting's live
// session is stopped with its taps (it finishes what it owes), then the
// capture ends on the blocking pool and its outcome is handed to its record.
// Once begun, it runs to its end whatever becomes of the page that asked.
#pragma once

#include "capture/capture_state.h"
#include "capture/capture_stop.h"
#include "core/app.h"
#include "meet/live_meeting_state.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

namespace capture {
class RecordingRecords;
}

namespace meet {

// The stop asked for a capture that is not the one running: nothing stops.
struct NotRunning {
    std::uint64_t capture_id = 0;
};

using StopOutcome = std::variant<NotRunning, core::Result<capture::CaptureFinished>>;

// Takes the outcome of a capture's stop, and whether a meeting's live
// session still ran at its stop; runs on the blocking pool. False when the
// outcome could not be put on the disk.
using StopHandOn =
    std::function<bool(std::uint64_t capture_id,
                       const core::Result<capture::CaptureFinished>& finished, bool live_session)>;

// The page generation of a stop no page asked for: never the current one.
inline constexpr std::uint64_t kNoPage = std::numeric_limits<std::uint64_t>::max();

// Hands the stop's outcome to the recording's record as the stop asked by
// the page of generation `asked_in`.
StopHandOn hand_to_records(std::shared_ptr<capture::RecordingRecords> records,
                           std::uint64_t asked_in);

// Stops the capture with id `only` (the running one when none): NotRunning
// when it is not the one running; an error when nothing runs and no id was
// asked. A meeting's claim on the activity is held until its audio is done.
asio::awaitable<StopOutcome> stop_capture(core::App& app,
                                          std::shared_ptr<capture::CaptureState> capture,
                                          std::shared_ptr<LiveMeetingState> live,
                                          std::optional<std::uint64_t> only, StopHandOn hand_on);

}  // namespace meet
