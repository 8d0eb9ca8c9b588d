/*
 * Moves live sessions through two places in the shared meeting state: the current slot, which a
 * start fills, and the finishing list, which a stop adds to while the session still runs. Each
 * stop takes the session out of the slot under its lock and passes it to stop_taken_session, so
 * two callers cannot stop the same one. Lookups by taps try the slot first and then the list, and
 * finishing_summary prunes the list before adding up what is owed.
 */
#include "meet/live/commands.h"

#include "core/log.h"
#include "meet/live/session.h"

#include <cmath>

namespace meet::live {

namespace {
constexpr const char* kCommandsLog = "halvorn::engine::live";
}  // namespace

// Swaps the old session out under the lock but asks it to stop after the lock is released. The new
// session's control and status are shared between its coroutine and the current slot, which is how
// later calls stop it and read its progress.
std::uint64_t start_live_meeting(core::App& app, std::shared_ptr<meet::LiveMeetingState> state,
                                 meet::TapList taps, meet::LiveMeetingOptions options,
                                 capture::ActivityHold activity) {
    std::optional<meet::LiveSession> replaced;
    {
        auto current = state->current.lock();
        replaced = std::exchange(*current, std::nullopt);
    }
    if (replaced)
        replaced->control->request_stop(false);
    replaced.reset();

    // fetch_add gives the value before the addition, so a counter at 4 yields id 5 and concurrent
    // starts get different ids.
    const std::uint64_t id = state->next_session_id.fetch_add(1) + 1;
    auto control = std::make_shared<meet::LiveSessionControl>();
    auto status = std::make_shared<meet::LiveSessionStatus>();
    // The listener is attached before the session is spawned, so it is there for the first line.
    if (const auto& lines = state->environment->lines_of_current_meeting)
        status->lines.listen(lines());
    // The taps are copied here because the current slot needs them too; the options and the
    // activity claim go to the session alone.
    SessionArgs args{std::move(options), taps, state, control, status, id, {}, std::move(activity)};
    if (const auto& speakers = state->environment->speakers_of_current_meeting)
        args.speakers = speakers();
    app.runtime().spawn(run_session(app, std::move(args)));
    *state->current.lock() = meet::LiveSession{std::move(taps), control, status, id};
    return id;
}

namespace {

// Closes the taps, then stops the session taken out of the current slot with
// a finish.
LiveStopResult stop_taken_session(meet::LiveMeetingState& state, const meet::TapList& taps,
                                  std::optional<meet::LiveSession> session) {
    // The taps are closed even when there is no session to stop, so the capture ends either way.
    for (const auto& tap : taps)
        tap->close();
    // Whether it still ran when asked to stop: a stalled session ends as soon
    // as it is stopped, and it was still this meeting's session.
    if (!session || !session->status->running.load())
        return {};
    session->control->request_stop(true);

    // Estimated before the finishing list is locked, so that lock is held just for the check and
    // the insertion.
    auto estimate = estimate_taps(session->taps, *session->status);
    {
        auto finishing = state.finishing.lock();
        // The session may have ended since; an ended one is not listed.
        if (session->status->running.load())
            finishing->push_back({session->taps, session->status, session->id});
    }
    LOG_INFO(kCommandsLog,
             "[live] session {}: Stop, {:.1f}s still owed, finishing in the background",
             session->id, estimate.pending_secs);
    if (estimate.eta_secs) {
        LOG_INFO(kCommandsLog, "[live] session {}: the finish should take {:.1f}s", session->id,
                 *estimate.eta_secs);
    }
    return {session->id, estimate.pending_secs, estimate.eta_secs};
}

}  // namespace

// Stops whichever session is current, without comparing its taps with the ones given; those are
// only closed.
LiveStopResult stop_live_meeting(meet::LiveMeetingState& state, const meet::TapList& capture_taps) {
    std::optional<meet::LiveSession> session;
    {
        auto current = state.current.lock();
        session = std::exchange(*current, std::nullopt);
    }
    return stop_taken_session(state, capture_taps, std::move(session));
}

LiveStopResult stop_meeting_session(meet::LiveMeetingState& state,
                                    const meet::TapList& meeting_taps) {
    std::optional<meet::LiveSession> session;
    {
        auto current = state.current.lock();
        // Compared and taken under one lock, so a session started in between cannot be stopped by
        // mistake.
        if (*current && (*current)->taps == meeting_taps)
            session = std::exchange(*current, std::nullopt);
    }
    return stop_taken_session(state, meeting_taps, std::move(session));
}

std::optional<LiveStopResult> stop_live_session(meet::LiveMeetingState& state,
                                                std::uint64_t session_id) {
    std::optional<meet::LiveSession> session;
    {
        auto current = state.current.lock();
        if (!*current || (*current)->id != session_id)
            return std::nullopt;
        session = std::exchange(*current, std::nullopt);
    }
    // A copy, because the session is moved into the call below and a reference to its taps would
    // then point into the emptied object.
    meet::TapList taps = session->taps;
    return stop_taken_session(state, taps, std::move(session));
}

namespace {

// The session of the meeting with these taps that still runs: the current
// one, or one still finishing after its stop (`finishing` then).
struct MeetingSession {
    // Shared ownership keeps the status readable after the locks are released, even if the session
    // ends meanwhile.
    std::shared_ptr<meet::LiveSessionStatus> status;
    std::uint64_t id = 0;
    bool finishing = false;
};
std::optional<MeetingSession> find_meeting_session(meet::LiveMeetingState& state,
                                                   const meet::TapList& meeting_taps) {
    // Two empty lists compare equal, so without this check a capture without taps would match a
    // session that has none either.
    if (meeting_taps.empty())
        return std::nullopt;
    {
        auto current = state.current.lock();
        if (*current && (*current)->taps == meeting_taps)
            return MeetingSession{(*current)->status, (*current)->id, false};
    }
    std::optional<MeetingSession> found;
    auto finishing = state.finishing.lock();
    for (const auto& entry : *finishing) {
        // The search runs on to the end, so the last match wins. Stops append to the list, so if
        // sessions 3 and 5 of one meeting both still finish, 5 is returned.
        if (entry.taps == meeting_taps && entry.status->running.load())
            found = MeetingSession{entry.status, entry.id, true};
    }
    return found;
}

}  // namespace

std::optional<SessionLines> meeting_session_lines(meet::LiveMeetingState& state,
                                                  const meet::TapList& meeting_taps) {
    auto found = find_meeting_session(state, meeting_taps);
    // finish_told is set just before the final finish event, while the session still has its
    // record to close. In that interval this returns nothing although meeting_session_runs still
    // says true.
    if (!found || (found->finishing && found->status->finish_told.load()))
        return std::nullopt;
    std::optional<FinishEstimate> finish;
    if (found->finishing)
        finish = estimate_taps(meeting_taps, *found->status);
    return SessionLines{found->id, found->status->lines.snapshot(), finish};
}

bool meeting_session_runs(meet::LiveMeetingState& state, const meet::TapList& meeting_taps) {
    return find_meeting_session(state, meeting_taps).has_value();
}

// Holds the list's lock throughout, so the sums and the ids describe the same entries.
FinishingSummary finishing_summary(LiveMeetingState& state) {
    FinishingSummary summary;
    bool every_eta = true;
    float eta = 0.0f;
    auto finishing = state.finishing.lock();
    finishing->remove_if(
        [](const FinishingSession& entry) { return !entry.status->running.load(); });
    for (const auto& entry : *finishing) {
        auto estimate = estimate_taps(entry.taps, *entry.status);
        summary.pending_secs += estimate.pending_secs;
        // Times are added up, so 4 s and 6 s give 10 s. One session without an estimate leaves the
        // total unknown, because a partial sum would promise too early an end.
        if (estimate.eta_secs)
            eta += *estimate.eta_secs;
        else
            every_eta = false;
        summary.sessions.push_back(entry.id);
    }
    // With no session left the sum is a known 0 s, not an unknown one.
    if (every_eta && std::isfinite(eta))
        summary.eta_secs = eta;
    return summary;
}

}  // namespace meet::live
