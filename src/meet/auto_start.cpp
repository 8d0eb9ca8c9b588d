/*
 * Follows a call through the reports about it and decides when to ask for a start or a stop.
 * on_call changes the shared call state under its lock, keeps its decisions in locals, and logs,
 * emits and starts timers once the lock is released. No timer is cancelled: stop_after wakes,
 * looks at the state again and does nothing when the deadline or alone countdown it waited for has
 * gone or moved. Both read the setting and the kind of recording before they take the lock.
 */
#include "meet/auto_start.h"

#include "capture/capture_state.h"
#include "core/log.h"
#include "core/paths.h"
#include "meet/meet_state.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace meet::autostart {

namespace {

constexpr const char* kAutoStartLog = "halvorn::meet::autostart";
using Clock = std::chrono::steady_clock;

// Whole seconds from `since` to `now`; 0 when the clock went backwards.
long long whole_seconds(Clock::time_point since, Clock::time_point now) {
    if (now <= since)
        return 0;
    // Rounds down, so 5,250 ms gives 5.
    return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

long long seconds_of(std::chrono::milliseconds delay) {
    return std::chrono::duration_cast<std::chrono::seconds>(delay).count();
}

bool file_job_running(const core::App& app) {
    auto capture = app.state<capture::CaptureState>();
    // Without a capture state no job can be running, so the answer is false.
    return capture && capture->activity.held(capture::Activity::FileJob);
}

void start_timer(core::App& app, std::chrono::milliseconds delay) {
    // The coroutine keeps `app` by reference, so the app must outlive every timer spawned here.
    app.runtime().spawn(stop_after(app, delay));
}

// Asks only when the setting is on, nothing records and no file job runs. With the setting off the
// log gives that as the reason, even when something is recording.
void ask_to_start(core::App& app, bool enabled, int kind) {
    if (enabled && kind == 0) {
        if (file_job_running(app)) {
            LOG_INFO(kAutoStartLog, "meet: auto-start → skipped({})",
                     "file_transcribe_in_progress");
            return;
        }
        LOG_INFO(kAutoStartLog, "meet: auto-start → asking the window to start a meeting");
        app.emit("meet:auto-start", core::Json::object());
        return;
    }
    LOG_INFO(kAutoStartLog, "meet: auto-start → skipped({})",
             enabled ? "already-recording" : "setting-off");
}

// The call ended (cause "left") or the user stayed alone ("alone").
void ask_to_stop(core::App& app, bool enabled, int kind, const char* cause, long long seconds) {
    // Only a meeting started for the call (2) is asked to stop, and only with the setting on. Kind
    // 1 is logged whatever the setting; the other cases pass without a word.
    if (kind == 2 && enabled) {
        if (std::string_view(cause) == "left")
            LOG_INFO(kAutoStartLog, "meet: auto-stop after {}s", seconds);
        else
            LOG_INFO(kAutoStartLog, "meet: auto-stop, alone for {}s", seconds);
        app.emit("meet:auto-stop", core::Json::object());
    } else if (kind == 1) {
        LOG_INFO(kAutoStartLog,
                 "meet: call ended ({}); the meeting was started by hand, so it keeps recording",
                 cause);
    }
}

}  // namespace

bool auto_start_enabled() {
    return paths::settings_flag("capture", "meetAutoStart", true);
}

int recording_kind(const core::App& app) {
    // Comes before the capture test, which cannot tell who started a meeting and would report one
    // started for a call as 1.
    if (auto meet = app.state<MeetState>(); meet && meet->auto_started.load())
        return 2;
    auto capture = app.state<capture::CaptureState>();
    if (capture && capture::is_meeting_recording(*capture).has_value())
        return 1;
    return 0;
}

void on_call(core::App& app, const http::CallPost& post) {
    bool enabled = auto_start_enabled();
    int kind = recording_kind(app);
    auto state = app.state<MeetState>();
    if (!state)
        return;
    auto now = Clock::now();
    std::optional<std::chrono::milliseconds> timer;
    std::optional<long long> call_back_after;
    bool start_decision = false;
    const char* note = nullptr;
    {
        auto call = state->call.lock();
        // A report that arrives late must not undo a newer one. After 1000, a report of 999 is
        // dropped, while another of 1000 is still taken.
        if (call->last_ts_ms && post.ts_ms < *call->last_ts_ms)
            return;
        call->last_ts_ms = post.ts_ms;
        if (post.state == http::CallState::Joined) {
            // Taking the deadline out disarms the pending stop: the timer that is still asleep
            // will find none.
            auto pending = std::exchange(call->stop_deadline, std::nullopt);
            // In a call with no stop pending, this is a repeat of a join already handled.
            if (!pending && call->in_call)
                return;
            // After an explicit leave at 0 s, a join at 3 s continues the same call and keeps what
            // is known of its company. One at 5.1 s is past the 5 s deadline, so it begins a new
            // call even though the timer has not woken yet.
            if (pending && now < *pending) {
                call_back_after = whole_seconds(call->left_at, now);
            } else {
                call->in_call = true;
                call->had_company = false;
                call->alone_since.reset();
                start_decision = true;
            }
        } else if (post.state == http::CallState::Left) {
            if (!call->in_call)
                return;
            // From here the leave decides; a sleeping alone timer finds its countdown gone.
            call->alone_since.reset();
            bool quick = post.reason == http::CallEndReason::Explicit ||
                         post.reason == http::CallEndReason::TabClosed;
            auto delay = quick ? state->delays.left_explicit : state->delays.left_other;
            auto deadline = now + delay;
            // A later leave can only bring the deadline nearer. An unexplained leave at 0 s sets
            // it to 20 s, and an explicit one at 4 s moves it to 9 s; in the opposite order the
            // second changes nothing. `left_at` keeps the time of the first.
            if (!call->stop_deadline) {
                call->left_at = now;
                call->stop_deadline = deadline;
            } else if (deadline < *call->stop_deadline) {
                call->stop_deadline = deadline;
            } else {
                return;
            }
            timer = delay;
        } else {
            // While a stop is pending, people counts are ignored, so they cannot start a second
            // countdown.
            if (!call->in_call || call->stop_deadline)
                return;
            if (post.count && *post.count >= 2) {
                call->had_company = true;
                if (call->alone_since) {
                    call->alone_since.reset();
                    note = "meet: someone joined again, the call goes on";
                }
            } else if (post.count) {
                // CallPost::parse refuses 0, so the count here is 1. Someone who waits first in an
                // empty call has had no company yet and gets no countdown; a repeated 1 does not
                // restart one that runs.
                if (!call->had_company || call->alone_since)
                    return;
                call->alone_since = now;
                timer = state->delays.alone;
            } else if (call->alone_since) {
                // `had_company` stays set, so the next count of 1 starts a full new countdown.
                call->alone_since.reset();
                note =
                    "meet: the call's people count cannot be read; no stop for being alone until "
                    "it is back";
            }
        }
    }
    if (call_back_after)
        LOG_INFO(kAutoStartLog, "meet: call back after {}s, same call", *call_back_after);
    if (start_decision)
        ask_to_start(app, enabled, kind);
    if (note)
        LOG_INFO(kAutoStartLog, "{}", note);
    if (post.state == http::CallState::Participants && timer) {
        LOG_INFO(kAutoStartLog,
                 "meet: alone in the call since the others left; it ends in {}s unless someone "
                 "joins",
                 seconds_of(*timer));
    }
    if (timer)
        start_timer(app, *timer);
}

asio::awaitable<void> stop_after(core::App& app, std::chrono::milliseconds delay) {
    auto state = app.state<MeetState>();
    if (!state)
        co_return;
    // The margin puts the check past the deadline: an explicit leave sleeps 5,250 ms for a 5,000
    // ms deadline.
    asio::steady_timer sleep(co_await asio::this_coro::executor, delay + state->delays.wake_after);
    co_await sleep.async_wait(asio::use_awaitable);

    // Read after the sleep, because the setting or the recording may have changed during it.
    bool enabled = auto_start_enabled();
    int kind = recording_kind(app);
    const char* cause = nullptr;
    long long seconds = 0;
    {
        auto call = state->call.lock();
        auto now = Clock::now();
        if (call->stop_deadline) {
            // A deadline still ahead was set after this timer began, and the timer started with it
            // will handle it.
            if (now < *call->stop_deadline)
                co_return;
            // Clearing it here lets only one timer ask for the stop, however many were started for
            // this leave.
            call->stop_deadline.reset();
            call->in_call = false;
            cause = "left";
            seconds = whole_seconds(call->left_at, now);
        } else {
            // Alone at 0 s, joined at 10 s, alone again at 12 s: the first timer wakes at 30.25 s,
            // sees only 18.25 s and leaves the stop to the second.
            if (!call->alone_since || now - *call->alone_since < state->delays.alone)
                co_return;
            seconds = whole_seconds(*call->alone_since, now);
            // The user is still in the call, so `in_call` stays true and a repeated join does not
            // ask for a new start.
            call->alone_since.reset();
            cause = "alone";
        }
    }
    ask_to_stop(app, enabled, kind, cause, seconds);
}

}  // namespace meet::autostart
