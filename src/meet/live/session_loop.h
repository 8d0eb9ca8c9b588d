// Inside a live session, private to src/meet/live: the Session that runs one
// of the two loops (window_loop.cpp, chunk_loop.cpp), reports its lag and a
// stalled engine (session_reports.cpp), and after a stop with finish sends
// what it still owes through the one finish path (finish.cpp), each loop
// giving its own steps.
#pragma once

#include "capture/live_tap.h"
#include "core/app.h"
#include "meet/live/figures.h"
#include "meet/live/requests.h"
#include "meet/live/session.h"
#include "meet/live/start.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace meet::live {

using Clock = std::chrono::steady_clock;

// What a session's loop and finish came to.
struct SessionEnd {
    bool stalled = false;
    bool failed = false;
    double skipped_secs = 0.0;
};

double tap_rate(const capture::live::LiveTap& tap);
// The first tap's rate; 16 kHz without taps.
std::uint32_t first_rate(const TapList& taps);
// Seconds the taps dropped.
float lost_secs(const TapList& taps);

// Waits until `stop` is set or `limit` passes; a notification ends it early.
asio::awaitable<void> wait_or_wake(LiveSessionControl& control, Clock::duration limit);

// A finish's own rules: what it still owes and its next request. Made when
// the finish starts (the taps' stop marks are taken then).
class FinishSteps {
  public:
    virtual ~FinishSteps() = default;
    // "window(s)", "tail chunk(s)": what the finish's log line counts.
    virtual const char* counted() const = 0;
    // Seconds still owed, for the report of a finish the engine stalled.
    virtual float pending_secs() = 0;
    // Readies the next request and estimates what is owed with it; none once
    // everything up to the stop marks was sent.
    virtual asio::awaitable<std::optional<FinishEstimate>> ready_next() = 0;
    // Sends the readied request; false once the engine has stopped answering.
    virtual asio::awaitable<bool> send_next() = 0;
    // Seconds the taps could not give back, once everything was sent.
    virtual double disk_secs() = 0;
};

class Session {
  public:
    Session(core::App& app, SessionArgs& args, LiveRuntime& runtime)
        : app_(app), args_(args), runtime_(runtime), ctx_(app, args.id, *args.status) {
        ctx_.options = args.options;
        ctx_.dedicated = runtime.dedicated;
        ctx_.engine_vad = runtime.engine_vad;
        ctx_.ffmpeg = runtime.ffmpeg;
        ctx_.min_timeout = args.state->environment->min_request_timeout;
        ctx_.speakers = args.speakers;
    }

    asio::awaitable<SessionEnd> run_windows();
    asio::awaitable<SessionEnd> run_chunks();

  private:
    LiveSessionControl& control() { return *args_.control; }
    LiveSessionStatus& status() { return *args_.status; }
    const TapList& taps() const { return runtime_.taps; }

    void report_lag(float owed, float steer_secs, bool window_mode);
    // After the loop: a stalled engine is told and the session waits for the
    // stop; a session that caught up says so.
    asio::awaitable<void> after_loop(SessionEnd& end);
    // The finish, through `steps`, up to its final "engine:live-finish",
    // and the end of the session's transcript.
    asio::awaitable<void> finish(FinishSteps& steps, SessionEnd& end);
    // The finish's requests up to its final "engine:live-finish"; gives the
    // seconds left untranscribed (`end.failed` when any were).
    asio::awaitable<double> send_finish(FinishSteps& steps, SessionEnd& end);
    // Each tells the final "engine:live-finish" and gives the seconds left
    // untranscribed.
    double report_stalled_finish(float pending, SessionEnd& end, const char* what);
    double report_finish_end(double disk_secs, SessionEnd& end);

    core::App& app_;
    SessionArgs& args_;
    LiveRuntime& runtime_;
    RequestContext ctx_;
    LagReporter lag_;
};

}  // namespace meet::live
