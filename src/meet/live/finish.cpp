// The one finish path of a session after a stop with finish: what it owes up
// to the taps' stop marks goes to the engine in the background, request by
// request, with an "engine:live-finish" before each and a final one (done,
// and failed when anything was not transcribed).
#include "meet/live/session_loop.h"

#include "core/log.h"

namespace meet::live {

namespace {

constexpr const char* kFinishLog = "halvorn::engine::live";

}  // namespace

asio::awaitable<void> Session::finish(FinishSteps& steps, SessionEnd& end) {
    auto sending = send_finish(steps, end);
    const double untranscribed = co_await std::move(sending);
    // The meeting's record hears the end of its transcript on the blocking
    // pool: it writes it to the disk.
    auto& lines = status().lines;
    const bool complete = !end.failed;
    auto heard = [&lines, complete, untranscribed] { lines.finish(complete, untranscribed); };
    co_await app_.runtime().run_blocking(std::move(heard));
}

asio::awaitable<double> Session::send_finish(FinishSteps& steps, SessionEnd& end) {
    if (end.stalled)
        co_return report_stalled_finish(steps.pending_secs(), end, "is not answering");
    const auto started = Clock::now();
    std::size_t sent = 0;
    while (true) {
        auto readying = steps.ready_next();
        std::optional<FinishEstimate> estimate = co_await std::move(readying);
        if (!estimate)
            break;
        emit_finish(app_, args_.id, estimate->pending_secs, estimate->eta_secs, false, false);
        // The meeting's record writes what the finish still owes, on the
        // blocking pool.
        auto& lines = status().lines;
        const double owed = estimate->pending_secs + ctx_.given_up_secs;
        auto owing = [&lines, owed] { lines.owe(owed); };
        co_await app_.runtime().run_blocking(std::move(owing));
        ++sent;
        auto sending = steps.send_next();
        if (!co_await std::move(sending)) {
            end.stalled = true;
            co_return report_stalled_finish(steps.pending_secs(), end, "stopped answering");
        }
    }
    LOG_INFO(kFinishLog, "[live] stop: {} {} transcribed in {:.1f}s, in the background", sent,
             steps.counted(), std::chrono::duration<double>(Clock::now() - started).count());
    co_return report_finish_end(steps.disk_secs(), end);
}

double Session::report_stalled_finish(float pending, SessionEnd& end, const char* what) {
    const float owed = pending + static_cast<float>(ctx_.given_up_secs);
    LOG_ERROR(kFinishLog, "[live] stop: the engine {}; {:.1f}s of the meeting not transcribed",
              what, owed);
    status().finish_told.store(true);
    emit_finish(app_, args_.id, owed, std::nullopt, true, true);
    end.failed = true;
    return owed;
}

double Session::report_finish_end(double disk_secs, SessionEnd& end) {
    if (disk_secs > 0.0)
        LOG_ERROR(kFinishLog, "[live] stop: {:.1f}s of the meeting could not be transcribed (disk)",
                  disk_secs);
    // Windows and chunks the engine failed on are owed as much as unreadable audio.
    if (ctx_.given_up_secs > 0.0)
        LOG_ERROR(kFinishLog,
                  "[live] stop: {:.1f}s of the meeting were given up after failed requests",
                  ctx_.given_up_secs);
    const double missing = disk_secs + ctx_.given_up_secs;
    status().finish_told.store(true);
    if (missing > 0.0) {
        emit_finish(app_, args_.id, static_cast<float>(missing), std::nullopt, true, true);
        end.failed = true;
    } else {
        emit_finish(app_, args_.id, 0.0f, 0.0f, true, false);
    }
    return end.failed ? missing : 0.0;
}

}  // namespace meet::live
