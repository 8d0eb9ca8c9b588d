// Starting and stopping the live transcription of a meeting, and what the
// quit check reads of the sessions still finishing.
#pragma once

#include "capture/activity.h"
#include "core/app.h"
#include "engine/transcript_segment.h"
#include "meet/live/figures.h"
#include "meet/live_meeting_state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace meet::live {

// What engine_stop_live_meeting answers.
struct LiveStopResult {
    std::optional<std::uint64_t> session;
    float pending_secs = 0.0f;
    std::optional<float> eta_secs;
};

// Replaces the running session (stopped without a finish) with a new one for
// the meeting's taps; the new session's id. The session holds the meeting's
// claim on the activity (none outside a meeting) until it has ended.
std::uint64_t start_live_meeting(core::App& app, std::shared_ptr<meet::LiveMeetingState> state,
                                 meet::TapList taps, meet::LiveMeetingOptions options,
                                 capture::ActivityHold activity = nullptr);

// Closes the taps, stops the current session with a finish and, when it
// still runs, lists it as finishing and tells what it owes.
LiveStopResult stop_live_meeting(meet::LiveMeetingState& state, const meet::TapList& capture_taps);

// The stop a meeting's own stop makes: closes the meeting's taps and stops
// the current session with a finish only when it is this meeting's (its taps
// are these); a session stopped already is left as it is.
LiveStopResult stop_meeting_session(meet::LiveMeetingState& state,
                                    const meet::TapList& meeting_taps);

// The same for the session with this id only: none, and nothing stopped,
// when it is not the current one. The session's own taps are closed.
std::optional<LiveStopResult> stop_live_session(meet::LiveMeetingState& state,
                                                std::uint64_t session_id);

// A session and every line it has shown so far; for one that finishes after
// its stop, what it still owes.
struct SessionLines {
    std::uint64_t session = 0;
    std::vector<engine::TranscriptSegment> lines;
    std::optional<FinishEstimate> finish;
};

// The session of the meeting with these taps: the current one, or one still
// finishing after its stop; none for a capture without taps, when its
// session has ended or told the end of its finish, or another meeting's runs.
std::optional<SessionLines> meeting_session_lines(meet::LiveMeetingState& state,
                                                  const meet::TapList& meeting_taps);

// Whether the session of the meeting with these taps still runs: the
// current one, or one still finishing after its stop (its lines and its end
// are still to come).
bool meeting_session_runs(meet::LiveMeetingState& state, const meet::TapList& meeting_taps);

// The quit check's view of the sessions still finishing.
struct FinishingSummary {
    float pending_secs = 0.0f;
    std::optional<float> eta_secs;
    std::vector<std::uint64_t> sessions;
};

// Drops ended entries from the finishing list, then sums what the others owe
// (etaSecs only when every one has a finite estimate) and lists their ids.
FinishingSummary finishing_summary(LiveMeetingState& state);

}  // namespace meet::live
