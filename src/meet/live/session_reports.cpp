// What a running session tells: its lag, an engine that stopped answering,
// and the two events the front end follows.
#include "meet/live/session_loop.h"

#include "core/float_format.h"
#include "core/log.h"

#include <algorithm>

namespace meet::live {

namespace {

constexpr const char* kSessionReportsLog = "halvorn::engine::live";

// Shared by both lag events, so that they carry the same fields; emit_not_started adds one more to
// it.
core::Json lag_payload(std::uint64_t session, bool behind, float behind_secs, bool waiting,
                       float lost, bool stalled) {
    core::Json payload = core::Json::object();
    payload["session"] = session;
    payload["behind"] = behind;
    payload["behindSecs"] = core::json_float(behind_secs);
    payload["waiting"] = waiting;
    payload["lostSecs"] = core::json_float(lost);
    payload["stalled"] = stalled;
    return payload;
}

// The wake may come for other reasons than a stop, so the flag is tested again after each one.
// Interest is registered before the inner test: a stop set between a test and a later registration
// could otherwise be missed, and the wait might not end.
asio::awaitable<void> wait_for_stop(LiveSessionControl& control) {
    while (!control.stop.load()) {
        auto registration = control.wake.register_interest();
        if (control.stop.load())
            break;
        co_await registration.wait();
    }
}

}  // namespace

// At least 1, because lost_secs divides by it.
double tap_rate(const capture::live::LiveTap& tap) {
    return std::max<std::uint32_t>(tap.rate(), 1);
}

std::uint32_t first_rate(const TapList& taps) {
    return taps.empty() ? 16000 : taps.front()->rate();
}

// Each tap is converted at its own rate before adding: 48000 samples lost at 48 kHz and 8000 at 16
// kHz make 1.5s.
float lost_secs(const TapList& taps) {
    double lost = 0.0;
    for (const auto& tap : taps)
        lost += static_cast<double>(tap->lost.load()) / tap_rate(*tap);
    return static_cast<float>(lost);
}

asio::awaitable<void> wait_or_wake(LiveSessionControl& control, Clock::duration limit) {
    auto registration = control.wake.register_interest();
    if (control.stop.load())
        co_return;
    // Returns nothing about why it ended, so callers must test the stop flag themselves.
    co_await registration.wait_for(limit);
}

// The LagReporter decides whether anything is due and, separately, whether it is worth a log line,
// so an event can go out unlogged. steer_secs is only logged: the fill target for windows, the
// cycle length for chunks.
void Session::report_lag(float owed, float steer_secs, bool window_mode) {
    const float lost = lost_secs(taps());
    auto report = lag_.update(owed, lost);
    if (!report)
        return;
    if (report->log) {
        const char* state = report->behind ? "behind the room" : "caught up";
        if (window_mode)
            LOG_INFO(kSessionReportsLog, "[live] {} ({:.0f}s owed, fill target {:.1f}s)", state,
                     owed, steer_secs);
        else
            LOG_INFO(kSessionReportsLog, "[live] {} ({:.0f}s waiting, cycle {:.1f}s)", state, owed,
                     steer_secs);
    }
    emit_lag(app_, args_.id, report->behind, owed, false, lost, false);
}

asio::awaitable<void> Session::after_loop(SessionEnd& end) {
    // With the stop already set there is no live text left to wait for, so neither the event nor
    // the wait is needed.
    if (end.stalled && !control().stop.load()) {
        LOG_ERROR(kSessionReportsLog,
                  "[live] the engine stopped answering; live text has stopped, the "
                  "recording continues");
        emit_lag(app_, args_.id, false, 0.0f, false, lost_secs(taps()), true);
        // Keeps the session in place until the meeting stops, so that whatever follows the loop
        // runs only after the stop.
        co_await wait_for_stop(control());
    } else if (!end.stalled && lag_.last_behind()) {
        // The last report said behind, and no later one would take it back, so the front end is
        // told here.
        emit_lag(app_, args_.id, false, 0.0f, false, 0.0f, false);
    }
}

void emit_lag(core::App& app, std::uint64_t session, bool behind, float behind_secs, bool waiting,
              float lost, bool stalled) {
    app.emit("engine:live-lag", lag_payload(session, behind, behind_secs, waiting, lost, stalled));
}

void emit_not_started(core::App& app, std::uint64_t session, float lost) {
    auto payload = lag_payload(session, false, 0.0f, false, lost, true);
    payload["notStarted"] = true;
    app.emit("engine:live-lag", payload);
}

void emit_finish(core::App& app, std::uint64_t session, float pending_secs,
                 std::optional<float> eta_secs, bool done, bool failed) {
    core::Json payload = core::Json::object();
    payload["session"] = session;
    payload["pendingSecs"] = core::json_float(pending_secs);
    // Null keeps an unknown time apart from a real estimate of zero.
    payload["etaSecs"] = eta_secs ? core::json_float(*eta_secs) : core::Json(nullptr);
    payload["done"] = done;
    payload["failed"] = failed;
    app.emit("engine:live-finish", payload);
}

}  // namespace meet::live
