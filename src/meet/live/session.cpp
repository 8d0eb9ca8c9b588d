// The session's life: its turn on the gate, its start, one of the two loops
// with its finish, and its end.
#include "meet/live/session.h"

#include "core/log.h"
#include "meet/live/session_loop.h"
#include "meet/live/start.h"

namespace meet::live {

namespace {

constexpr const char* kSessionLog = "halvorn::engine::live";
constexpr auto kGateReportPeriod = std::chrono::seconds(3);

asio::awaitable<core::Semaphore::Permit> take_gate(core::App& app, SessionArgs& args) {
    if (auto permit = args.state->session_gate->try_acquire())
        co_return std::move(*permit);
    LOG_INFO(kSessionLog, "[live] a new meeting waits for the previous one to finish");
    auto ticket = args.state->session_gate->enqueue();
    while (true) {
        auto estimate = estimate_taps(args.taps, *args.status);
        emit_lag(app, args.id, true, estimate.pending_secs, true, 0.0f, false);
        auto got = co_await ticket.wait_for(kGateReportPeriod);
        if (got)
            co_return std::move(*got);
    }
}

// Ends the session: the dedicated engine goes, `running` turns false, and
// the session leaves the finishing list at once, freeing its taps and their
// journal files.
void end_session(SessionArgs& args) {
    (void)engine::sidecar::stop_slot(*args.state->engine_slot);
    // Under the list's lock, so that a stop command never adds the session
    // after it was taken out.
    auto finishing = args.state->finishing.lock();
    args.status->running.store(false);
    finishing->remove_if([&](const meet::FinishingSession& entry) { return entry.id == args.id; });
}

}  // namespace

FinishEstimate estimate_taps(const meet::TapList& taps, meet::LiveSessionStatus& status) {
    std::vector<TapOwed> owed;
    for (const auto& tap : taps) {
        const std::uint64_t pending = tap->pending_samples();
        owed.push_back({pending, tap->consumed.load() + pending, tap->is_system() ? 1u : 0u});
    }
    return estimate_finish(owed, first_rate(taps), status);
}

asio::awaitable<void> run_session(core::App& app, SessionArgs args) {
    auto gate = take_gate(app, args);
    core::Semaphore::Permit permit = co_await std::move(gate);
    LOG_INFO(kSessionLog, "[live] session {} has the engine", args.id);

    auto start = start_session(app, args.options, args.taps, args.state->engine_slot, *args.control,
                               args.id, *args.state->environment);
    std::optional<LiveRuntime> runtime = co_await std::move(start);
    if (!runtime) {
        // A meeting that records gets no live text: the page is told now and
        // every few seconds (it may learn the session's id, or load, after
        // the first), and the session waits for the meeting's stop to end
        // its transcript with everything recorded untranscribed.
        if (!args.taps.empty()) {
            LOG_ERROR(kSessionLog,
                      "[live] session {} could not start; the meeting records without live text",
                      args.id);
            while (!args.control->stop.load()) {
                emit_not_started(app, args.id, lost_secs(args.taps));
                auto waited = wait_or_wake(*args.control, kGateReportPeriod);
                co_await std::move(waited);
            }
        }
        end_session(args);
        if (args.control->finish.load()) {
            auto estimate = estimate_taps(args.taps, *args.status);
            emit_finish(app, args.id, estimate.pending_secs, std::nullopt, true, true);
            // The meeting's record hears it on the blocking pool: it writes
            // it to the disk.
            auto& lines = args.status->lines;
            const bool had_taps = !args.taps.empty();
            const double untranscribed = estimate.pending_secs;
            auto heard = [&lines, had_taps, untranscribed] {
                if (had_taps)
                    lines.never_started();
                else
                    lines.finish(false, untranscribed);
            };
            co_await app.runtime().run_blocking(std::move(heard));
        }
        LOG_INFO(kSessionLog, "[live] session {} ended without running", args.id);
        co_return;
    }
    const bool dedicated = runtime->dedicated.has_value();
    auto qos_on = set_engine_qos(true, dedicated, args.state->engine_slot, app);
    co_await std::move(qos_on);

    SessionEnd end;
    {
        Session session(app, args, *runtime);
        if (runtime->inapp_model) {
            LOG_INFO(kSessionLog, "[live] session {}: speech-packed windows (Silero in the app)",
                     args.id);
            auto loop = session.run_windows();
            end = co_await std::move(loop);
        } else {
            LOG_INFO(kSessionLog, "[live] session {}: chunks (no in-app VAD model)", args.id);
            auto loop = session.run_chunks();
            end = co_await std::move(loop);
        }
    }
    auto qos_off = set_engine_qos(false, dedicated, args.state->engine_slot, app);
    co_await std::move(qos_off);
    end_session(args);
    LOG_INFO(kSessionLog, "[live] session {} stopped ({:.1f}s of silence skipped by the gate{})",
             args.id, end.skipped_secs,
             end.stalled || end.failed ? "; NOT everything was transcribed" : "");
}

}  // namespace meet::live
