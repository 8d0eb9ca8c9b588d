/*
 * Runs a live session from the wait for its turn to its last event. run_session takes the gate,
 * starts the runtime and, by whether that has an in-app model, runs the window loop or the chunk
 * loop. A loop moves samples out of the taps, sends one request at a time and reports its lag;
 * once stopped, it calls its finish method if `finish` is set, which works up to a mark per tap.
 * `stalled` carries over from loop to finish, so an engine that stopped answering gets no more
 * requests. end_session runs while the gate permit is still held.
 */
#include "meet/live_session.h"

#include "capture/silero_vad.h"
#include "capture/vad.h"
#include "core/float_format.h"
#include "core/log.h"
#include "meet/live_chunks.h"
#include "meet/live_start.h"
#include "meet/live_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine::live {

namespace {

constexpr const char* kTarget = "halvorn::engine::live";
constexpr const char* kCaptureTarget = "halvorn::capture::live";
constexpr auto kGateReportPeriod = std::chrono::seconds(3);
constexpr auto kChunkCycle = std::chrono::seconds(8);
// From this much unread audio on, the chunk loop starts its next pass without waiting out the
// cycle.
constexpr double kChunkBacklogSecs = 8.0;
// Bounds of the window loop's sleep: the lower keeps it from spinning when a piece is already old
// enough, the upper has the taps drained again soon while no request runs.
constexpr auto kMinWait = std::chrono::milliseconds(20);
constexpr auto kMaxWait = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;

// At least 1, because callers divide by it.
double tap_rate(const capture::live::LiveTap& tap) {
    return std::max<std::uint32_t>(tap.rate(), 1);
}

std::uint32_t first_rate(const meet::TapList& taps) {
    return taps.empty() ? 16000 : taps.front()->rate();
}

// Each tap's samples are divided by its own rate before they are added, since the rates may
// differ.
float lost_secs(const meet::TapList& taps) {
    double lost = 0.0;
    for (const auto& tap : taps)
        lost += static_cast<double>(tap->lost.load()) / tap_rate(*tap);
    return static_cast<float>(lost);
}

// Waits until `stop` is set or `limit` passes; a notification ends it early.
asio::awaitable<void> wait_or_wake(meet::LiveSessionControl& control, Clock::duration limit) {
    // Registered before the flag is read: a stop that falls between the two still wakes the wait,
    // where the other order could sleep through it.
    auto registration = control.wake.register_interest();
    if (control.stop.load())
        co_return;
    co_await registration.wait_for(limit);
}

asio::awaitable<void> wait_for_stop(meet::LiveSessionControl& control) {
    // A wake-up alone proves nothing, so the flag is read again each time, with a fresh
    // registration.
    while (!control.stop.load()) {
        auto registration = control.wake.register_interest();
        if (control.stop.load())
            break;
        co_await registration.wait();
    }
}

// Drains the taps on a blocking thread, as this may read from the disk. The channels move into the
// job and come back as the result, so the caller's vector must not be used until the result is
// assigned to it. Marks are given in the finish, none while the meeting runs.
asio::awaitable<std::vector<LiveChannel>> run_drain(
    core::App& app, std::vector<LiveChannel> channels,
    std::optional<std::vector<std::uint64_t>> stop_marks) {
    auto job = [channels = std::move(channels), stop_marks = std::move(stop_marks)]() mutable {
        drain_taps(channels, stop_marks);
        // A captured variable is not moved by a plain return, so the move is spelled out.
        return std::move(channels);
    };
    co_return co_await app.runtime().run_blocking(std::move(job));
}

// What a session's loop and finish came to.
struct SessionEnd {
    // Requests are no longer answered: the loop ends and the finish just reports what is owed.
    bool stalled = false;
    // The final event said that part of the meeting was not transcribed.
    bool failed = false;
    // run_windows first sums samples here and turns them into seconds at its end; chunk mode
    // leaves it at 0.
    double skipped_secs = 0.0;
};

// Holds references to the arguments and the runtime, which must outlive it. One object serves the
// loop and its finish, so that the seconds given up and the time-outs counted in `ctx_` carry over
// from one to the other.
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
    meet::LiveSessionControl& control() { return *args_.control; }
    meet::LiveSessionStatus& status() { return *args_.status; }
    const meet::TapList& taps() const { return runtime_.taps; }

    // `steer_secs` is the fill target in window mode and the length of the last pass in chunk
    // mode.
    void report_lag(float owed, float steer_secs, bool window_mode);
    asio::awaitable<void> after_loop(SessionEnd& end);
    // The final event of a finish that reached its end.
    void report_finish_end(double disk_secs, SessionEnd& end);
    void report_stalled_finish(float pending, SessionEnd& end, const char* what);

    asio::awaitable<void> finish_windows(std::vector<LiveChannel>& channels, SessionEnd& end);
    asio::awaitable<void> finish_chunks(ChunkGateState& gate, SessionEnd& end);

    core::App& app_;
    SessionArgs& args_;
    LiveRuntime& runtime_;
    RequestContext ctx_;
    LagReporter lag_;
};

void Session::report_lag(float owed, float steer_secs, bool window_mode) {
    const float lost = lost_secs(taps());
    auto report = lag_.update(owed, lost);
    if (!report)
        return;
    // The event goes out with each report, the log line just for those that ask for one.
    if (report->log) {
        const char* state = report->behind ? "behind the room" : "caught up";
        if (window_mode)
            LOG_INFO(kTarget, "[live] {} ({:.0f}s owed, fill target {:.1f}s)", state, owed,
                     steer_secs);
        else
            LOG_INFO(kTarget, "[live] {} ({:.0f}s waiting, cycle {:.1f}s)", state, owed,
                     steer_secs);
    }
    emit_lag(app_, args_.id, report->behind, owed, false, lost, false);
}

asio::awaitable<void> Session::after_loop(SessionEnd& end) {
    // The session stays here until the meeting stops, since audio keeps arriving and the finish
    // has to count it as not transcribed. If the stop is already set, there is no stalled event:
    // the finish reports the failure.
    if (end.stalled && !control().stop.load()) {
        LOG_ERROR(kTarget,
                  "[live] the engine stopped answering; live text has stopped, the "
                  "recording continues");
        emit_lag(app_, args_.id, false, 0.0f, false, lost_secs(taps()), true);
        co_await wait_for_stop(control());
    } else if (!end.stalled && lag_.last_behind()) {
        // The pages were last told that the text lags; this clears it, as the loop reports no
        // more.
        emit_lag(app_, args_.id, false, 0.0f, false, 0.0f, false);
    }
}

void Session::report_stalled_finish(float pending, SessionEnd& end, const char* what) {
    // Audio given up on earlier has left the taps, so it is missing from `pending` and is added
    // here.
    const float owed = pending + static_cast<float>(ctx_.given_up_secs);
    LOG_ERROR(kTarget, "[live] stop: the engine {}; {:.1f}s of the meeting not transcribed", what,
              owed);
    emit_finish(app_, args_.id, owed, std::nullopt, true, true);
    end.failed = true;
}

void Session::report_finish_end(double disk_secs, SessionEnd& end) {
    if (disk_secs > 0.0)
        LOG_ERROR(kTarget, "[live] stop: {:.1f}s of the meeting could not be transcribed (disk)",
                  disk_secs);
    // Windows and chunks the engine failed on are owed as much as unreadable audio.
    if (ctx_.given_up_secs > 0.0)
        LOG_ERROR(kTarget,
                  "[live] stop: {:.1f}s of the meeting were given up after failed requests",
                  ctx_.given_up_secs);
    // Either cause makes the finish a failed one: 2 s lost to the disk and 3 s given up are
    // reported as 5 s pending, done and failed.
    const double missing = disk_secs + ctx_.given_up_secs;
    if (missing > 0.0) {
        emit_finish(app_, args_.id, static_cast<float>(missing), std::nullopt, true, true);
        end.failed = true;
    } else {
        emit_finish(app_, args_.id, 0.0f, 0.0f, true, false);
    }
}

asio::awaitable<SessionEnd> Session::run_windows() {
    SessionEnd end;
    std::vector<LiveChannel> channels;
    for (const auto& tap : taps())
        channels.emplace_back(tap,
                              std::make_unique<capture::silero::SileroVad>(runtime_.inapp_model));
    update_fill_state(status(), channels);

    // Each pass drains first, so that the lag and the choice of a window rest on the newest audio.
    // A pass then either sends one window or sleeps.
    while (!control().stop.load() && !end.stalled) {
        auto drained = run_drain(app_, std::move(channels), std::nullopt);
        channels = co_await std::move(drained);
        update_fill_state(status(), channels);
        // The meeting time captured so far, from the channel that is furthest on: at 16000 Hz,
        // 160000 samples consumed and 32000 pending make 12 s.
        double now = 0.0;
        for (const auto& channel : channels)
            now = std::max(now, static_cast<double>(channel.tap->consumed.load() +
                                                    channel.tap->pending_samples()) /
                                    channel.div_rate());
        const float target = fill_target(speech_share(channels), status().avg_request_secs.load());
        // A channel owes its unread audio plus the time from the end of its oldest unsent piece to
        // its clock. With 1 s unread, a clock at 50 s and that piece ending at 42 s, it owes 9 s.
        // The channels cover the same meeting time, so the largest figure counts, not the sum.
        double owed = 0.0;
        for (const auto& channel : channels) {
            double mine = static_cast<double>(channel.tap->pending_samples()) / channel.div_rate();
            std::optional<double> oldest_end;
            if (!channel.ready.empty())
                oldest_end = static_cast<double>(channel.ready.front().start +
                                                 channel.ready.front().samples.size()) /
                             channel.div_rate();
            else if (!channel.finished.empty())
                oldest_end = channel.finished.front().end_s;
            if (oldest_end)
                mine += std::max(0.0, channel.clock_secs() - *oldest_end);
            owed = std::max(owed, mine);
        }
        report_lag(static_cast<float>(owed), target, true);

        if (auto due = pick_due_channel(channels, target, now, false)) {
            auto window = channels[due->channel].take_pieces(due->pieces);
            auto sent = send_window(ctx_, std::move(window), target);
            if (!co_await std::move(sent))
                end.stalled = true;
            // No sleep after a request: it may have taken long enough for another window to fall
            // due, and a stop has to be noticed.
            continue;
        }
        // The time until the oldest ready piece of some channel reaches the age limit. If the
        // limit is 20 s, its speech ended at 100 s and `now` is 112 s, that is 8 s, which the cap
        // below cuts to kMaxWait.
        std::optional<double> soonest;
        for (const auto& channel : channels) {
            if (channel.ready.empty())
                continue;
            double d = std::max(0.0, static_cast<double>(kWindowAgeFactor * target) +
                                         channel.ready.front().speech_end_s - now);
            soonest = soonest ? std::min(*soonest, d) : d;
        }
        Clock::duration wait = kMaxWait;
        if (soonest)
            wait =
                std::min<Clock::duration>(kMaxWait, std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(*soonest)));
        co_await wait_or_wake(control(), std::max<Clock::duration>(wait, kMinWait));
    }
    co_await after_loop(end);
    // request_stop stores `finish` before `stop`, so a loop that ended on `stop` reads the right
    // value here.
    if (control().finish.load())
        co_await finish_windows(channels, end);
    for (const auto& channel : channels)
        end.skipped_secs += static_cast<double>(channel.skipped);
    end.skipped_secs /= std::max<std::uint32_t>(first_rate(taps()), 1);
    co_return end;
}

// Sends what the channels hold up to their marks, or just reports it when the engine has stalled.
// `marks[i]` belongs to `channels[i]`, so the order of the channels must not change.
asio::awaitable<void> Session::finish_windows(std::vector<LiveChannel>& channels, SessionEnd& end) {
    // Taken for the whole set before the first request, so that the amount owed is fixed while the
    // engine works.
    std::vector<std::uint64_t> marks;
    for (auto& channel : channels)
        marks.push_back(channel.tap->drain_pending());
    if (end.stalled) {
        report_stalled_finish(estimate_drain(channels, marks, status()).pending_secs, end,
                              "is not answering");
        co_return;
    }
    const auto started = Clock::now();
    std::size_t windows = 0;
    while (true) {
        // The marks are copied into each drain, as later rounds need them again.
        auto drained = run_drain(app_, std::move(channels), marks);
        channels = co_await std::move(drained);
        update_fill_state(status(), channels);
        auto estimate = estimate_drain(channels, marks, status());
        const float target = fill_target(speech_share(channels), status().avg_request_secs.load());
        // Measured against an infinite time, a piece is past any age limit: no more speech will
        // come that would be worth waiting for.
        auto due =
            pick_due_channel(channels, target, std::numeric_limits<double>::infinity(), true);
        if (due) {
            // Sent before the window is taken out, so that the estimate still includes it.
            emit_finish(app_, args_.id, estimate.pending_secs, estimate.eta_secs, false, false);
            auto window = channels[due->channel].take_pieces(due->pieces);
            ++windows;
            auto sent = send_window(ctx_, std::move(window), target);
            if (!co_await std::move(sent)) {
                end.stalled = true;
                report_stalled_finish(estimate_drain(channels, marks, status()).pending_secs, end,
                                      "stopped answering");
                co_return;
            }
            continue;
        }
        // Nothing was due, but a channel has not reached its end: drain again at once. The loop
        // ends when nothing is due and the channels are done.
        if (std::any_of(channels.begin(), channels.end(),
                        [](const LiveChannel& c) { return !c.done; }))
            continue;
        break;
    }
    LOG_INFO(kTarget, "[live] stop: {} window(s) transcribed in {:.1f}s, in the background",
             windows, std::chrono::duration<double>(Clock::now() - started).count());
    // Adds to the lost samples what an unreadable tap left between its clock and its mark: a mark
    // of 480000 and a clock of 400000 at 16000 Hz are 5 s. The comparison comes first because the
    // subtraction is unsigned.
    double disk = lost_secs(taps());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].tap->unreadable.load() && marks[i] > channels[i].clock())
            disk += static_cast<double>(marks[i] - channels[i].clock()) / channels[i].div_rate();
    }
    report_finish_end(disk, end);
}

// Each pass takes at most one chunk from a tap and puts it through the gate, which may hold it
// back and join it to later audio. `gate` lives on into the finish, since it can still hold speech
// when the loop stops.
asio::awaitable<SessionEnd> Session::run_chunks() {
    SessionEnd end;
    ChunkGateState gate;
    while (!control().stop.load() && !end.stalled) {
        const auto pass_start = Clock::now();
        bool worked = false;
        for (const auto& tap : taps()) {
            // Read again for each tap, since the request of the one before may have run for
            // minutes.
            if (control().stop.load())
                break;
            const std::uint64_t chunk = chunk_samples(tap->rate());
            std::vector<float> samples;
            std::uint64_t start = 0;
            {
                // The lock ends with this block, before the request is awaited; otherwise the
                // backlog would stay locked for the length of a request.
                auto backlog = tap->backlog().lock();
                tap->pump(*backlog);
                const std::uint64_t available = backlog->journal_unread() + backlog->memory.size();
                auto read = backlog->read(chunk);
                if (!read) {
                    // Nothing was consumed, so the next pass tries the same audio again.
                    LOG_WARN(kCaptureTarget, "[live] could not read the live journal: {}",
                             read.error().chain());
                    continue;
                }
                // Without a cut the samples stay in the backlog and are read again, with more
                // behind them, in a later pass.
                auto cut = chunk_cut(*read, available, chunk, tap->rate());
                if (!cut || *cut == 0)
                    continue;
                // The start is read before the count moves on. The backlog and `consumed` advance
                // by the same amount under the lock, or the times of later lines would drift.
                start = tap->consumed.load();
                backlog->consume(*cut);
                tap->consumed.fetch_add(*cut);
                read->resize(*cut);
                samples = std::move(read).value();
            }
            // Counts as work even if the gate holds the chunk back, because the backlog has
            // shrunk.
            worked = true;
            // Meeting time in centiseconds: sample 128000 at 16000 Hz is 800.
            const auto start_cs =
                static_cast<std::int64_t>(static_cast<double>(start) / tap_rate(*tap) * 100.0);
            auto ready = gate_chunk(gate, tap->is_system() ? 1 : 0, tap->rate(), samples, start_cs);
            status().carried_secs.store(carried_secs(gate));
            if (ready) {
                auto sent = transcribe_chunk(ctx_, std::move(*ready));
                if (!co_await std::move(sent)) {
                    end.stalled = true;
                    break;
                }
            }
        }
        double owed = 0.0;
        for (const auto& tap : taps())
            owed = std::max(owed, static_cast<double>(tap->pending_samples()) / tap_rate(*tap));
        const auto took = Clock::now() - pass_start;
        report_lag(static_cast<float>(owed), std::chrono::duration<float>(took).count(), false);
        // A long backlog skips the wait only if this pass consumed something; with a journal that
        // cannot be read, the loop would otherwise spin.
        if (end.stalled || (worked && owed >= kChunkBacklogSecs))
            continue;
        // Waits for the rest of the cycle: after a pass of 3 s, 5 s. A stop cuts it short.
        if (took < kChunkCycle)
            co_await wait_or_wake(control(), kChunkCycle - took);
    }
    co_await after_loop(end);
    if (control().finish.load())
        co_await finish_chunks(gate, end);
    co_return end;
}

// Keeps at most one ready chunk per tap and sends the earliest of them, so that the two speakers'
// lines come out in meeting order. After each request the tap that gave the chunk is refilled.
asio::awaitable<void> Session::finish_chunks(ChunkGateState& gate, SessionEnd& end) {
    struct Tail {
        std::optional<LiveChunk> pending;
        std::shared_ptr<capture::live::LiveTap> tap;
        std::uint64_t mark = 0;
        // Nothing more is read from this tap; a last chunk may still be pending.
        bool finished = false;
    };
    std::vector<Tail> tails;
    for (const auto& tap : taps())
        tails.push_back({std::nullopt, tap, tap->drain_pending(), false});
    const std::uint32_t rate = first_rate(taps());
    // Per tap, the ready chunk plus the unread audio up to the mark, counted anew at each call.
    // What the gate holds is in neither, and is published through `carried_secs`.
    auto owed_samples = [&tails] {
        std::vector<std::uint64_t> owed;
        for (const auto& t : tails) {
            const std::uint64_t consumed = t.tap->consumed.load();
            owed.push_back((t.pending ? t.pending->samples.size() : 0) +
                           (t.mark > consumed ? t.mark - consumed : 0));
        }
        return owed;
    };
    if (end.stalled) {
        // No chunk has been made ready yet, so the unread audio is the whole count.
        std::vector<std::uint64_t> owed;
        for (const auto& t : tails) {
            const std::uint64_t consumed = t.tap->consumed.load();
            owed.push_back(t.mark > consumed ? t.mark - consumed : 0);
        }
        report_stalled_finish(estimate_finish(owed, rate, status()).pending_secs, end,
                              "is not answering");
        co_return;
    }
    const auto started = Clock::now();
    std::size_t chunks = 0;
    while (true) {
        for (auto& t : tails) {
            auto& tap = *t.tap;
            const std::uint32_t speaker = tap.is_system() ? 1 : 0;
            // One read may not be enough, as the gate can hold back several in a row; goes on
            // until a chunk is ready or the tap has ended.
            while (!t.pending && !t.finished) {
                const std::uint64_t chunk = chunk_samples(tap.rate());
                std::vector<float> samples;
                std::uint64_t start = 0;
                {
                    auto backlog = tap.backlog().lock();
                    tap.pump(*backlog);
                    const std::uint64_t consumed = tap.consumed.load();
                    // Audio beyond the mark is left alone: with 90000 samples buffered, 100000
                    // consumed and a mark of 160000, 60000 remain.
                    const std::uint64_t remaining =
                        std::min(backlog->journal_unread() + backlog->memory.size(),
                                 t.mark > consumed ? t.mark - consumed : 0);
                    if (remaining == 0) {
                        t.finished = true;
                    } else if (auto read = backlog->read(std::min(chunk + 1, remaining)); !read) {
                        LOG_ERROR(kCaptureTarget,
                                  "[live] {} tap: the journal could not be read back ({}); {:.1f}s "
                                  "not transcribed",
                                  tap.is_system() ? "system" : "mic", read.error().chain(),
                                  static_cast<double>(remaining) / tap_rate(tap));
                        // The flag makes the final count add this tap's unread rest to the seconds
                        // lost; ending the tap keeps the loop from trying the read for ever.
                        tap.unreadable.store(true);
                        t.finished = true;
                    } else if (read->empty()) {
                        // Audio was counted but none came back; without this the loop would not
                        // end.
                        t.finished = true;
                    } else {
                        // The read asks for one sample more than a chunk, which shows whether
                        // audio follows. If so, the cut goes to a silence inside the chunk, or to
                        // its full length when there is none. With a chunk of 128000, a rest of
                        // 100000 is taken whole.
                        std::size_t cut = read->size();
                        if (read->size() > chunk) {
                            std::span<const float> within(read->data(), chunk);
                            // 30 ms of samples, 480 at 16000 Hz, and at least 1 for a very low
                            // rate.
                            const std::size_t frame =
                                std::max<std::size_t>(tap.rate() * 30 / 1000, 1);
                            cut = std::min(
                                capture::vad::trailing_silence(within, frame).value_or(chunk),
                                read->size());
                        }
                        start = consumed;
                        backlog->consume(cut);
                        tap.consumed.fetch_add(cut);
                        read->resize(cut);
                        samples = std::move(read).value();
                    }
                }
                if (!samples.empty()) {
                    const auto start_cs = static_cast<std::int64_t>(static_cast<double>(start) /
                                                                    tap_rate(tap) * 100.0);
                    t.pending = gate_chunk(gate, speaker, tap.rate(), samples, start_cs);
                }
                // The tap has ended, so no later audio will release what the gate holds for this
                // speaker. An empty input at the held start asks for it now; the loop is not
                // entered again for an ended tap.
                if (t.finished && !t.pending) {
                    if (auto it = gate.carried.find(speaker); it != gate.carried.end()) {
                        const std::int64_t held_start = it->second.start;
                        t.pending = gate_chunk(gate, speaker, tap.rate(), {}, held_start);
                    }
                }
            }
        }
        status().carried_secs.store(carried_secs(gate));
        auto estimate = estimate_finish(owed_samples(), rate, status());
        Tail* next = nullptr;
        for (auto& t : tails) {
            // A strict comparison, so at equal starts the tap earlier in the list goes first.
            if (t.pending && (!next || t.pending->start < next->pending->start))
                next = &t;
        }
        // The filling above leaves a tap with a chunk or ended, so no chunk at all means that the
        // finish is through.
        if (!next)
            break;
        emit_finish(app_, args_.id, estimate.pending_secs, estimate.eta_secs, false, false);
        LiveChunk chunk = std::move(*next->pending);
        // A moved-from optional still holds a value: without the reset the tap would not be
        // refilled and could be counted again as owed.
        next->pending.reset();
        ++chunks;
        auto sent = transcribe_chunk(ctx_, std::move(chunk));
        if (!co_await std::move(sent)) {
            end.stalled = true;
            report_stalled_finish(estimate_finish(owed_samples(), rate, status()).pending_secs, end,
                                  "stopped answering");
            co_return;
        }
    }
    LOG_INFO(kTarget, "[live] stop: {} tail chunk(s) transcribed in {:.1f}s, in the background",
             chunks, std::chrono::duration<double>(Clock::now() - started).count());
    double disk = lost_secs(taps());
    for (const auto& t : tails) {
        if (!t.tap->unreadable.load())
            continue;
        const std::uint64_t consumed = t.tap->consumed.load();
        disk += static_cast<double>((t.pending ? t.pending->samples.size() : 0) +
                                    (t.mark > consumed ? t.mark - consumed : 0)) /
                tap_rate(*t.tap);
    }
    report_finish_end(disk, end);
}

// Waits for the gate and returns the permit, which the caller must keep for as long as it uses the
// engine. A stop does not end the wait: the session still needs its turn to transcribe what it
// owes.
asio::awaitable<core::Semaphore::Permit> take_gate(core::App& app, SessionArgs& args) {
    if (auto permit = args.state->session_gate->try_acquire())
        co_return std::move(*permit);
    LOG_INFO(kTarget, "[live] a new meeting waits for the previous one to finish");
    // One ticket serves the whole wait, so the time-outs below do not cost the session its place.
    auto ticket = args.state->session_gate->enqueue();
    while (true) {
        // Estimated anew each round, since the meeting may go on filling the taps while it waits.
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
    std::vector<std::uint64_t> owed;
    for (const auto& tap : taps)
        owed.push_back(tap->pending_samples());
    return estimate_finish(owed, first_rate(taps), status);
}

// Each event carries the full state, so a later one with `behind` false is enough to clear an
// earlier report.
void emit_lag(core::App& app, std::uint64_t session, bool behind, float behind_secs, bool waiting,
              float lost, bool stalled) {
    core::Json payload = core::Json::object();
    payload["session"] = session;
    payload["behind"] = behind;
    payload["behindSecs"] = core::json_float(behind_secs);
    payload["waiting"] = waiting;
    payload["lostSecs"] = core::json_float(lost);
    payload["stalled"] = stalled;
    app.emit("engine:live-lag", payload);
}

// A null `etaSecs` means that no time is known. With `done` and `failed` both set, `pendingSecs`
// is what stays untranscribed.
void emit_finish(core::App& app, std::uint64_t session, float pending_secs,
                 std::optional<float> eta_secs, bool done, bool failed) {
    core::Json payload = core::Json::object();
    payload["session"] = session;
    payload["pendingSecs"] = core::json_float(pending_secs);
    payload["etaSecs"] = eta_secs ? core::json_float(*eta_secs) : core::Json(nullptr);
    payload["done"] = done;
    payload["failed"] = failed;
    app.emit("engine:live-finish", payload);
}

// The arguments are taken by value because the coroutine runs on after its caller, and the session
// refers to them throughout.
asio::awaitable<void> run_session(core::App& app, SessionArgs args) {
    auto gate = take_gate(app, args);
    // Held until the coroutine ends, so the next session gets its turn after end_session has
    // stopped this one's engine.
    core::Semaphore::Permit permit = co_await std::move(gate);
    LOG_INFO(kTarget, "[live] session {} has the engine", args.id);

    auto start = start_session(app, args.options, args.taps, args.state->engine_slot, *args.control,
                               args.id, *args.state->environment);
    std::optional<LiveRuntime> runtime = co_await std::move(start);
    if (!runtime) {
        end_session(args);
        if (args.control->finish.load()) {
            // The arguments still hold the taps, so the owed audio can be counted although the
            // session has left the finishing list.
            auto estimate = estimate_taps(args.taps, *args.status);
            emit_finish(app, args.id, estimate.pending_secs, std::nullopt, true, true);
        }
        LOG_INFO(kTarget, "[live] session {} ended without running", args.id);
        co_return;
    }
    // Kept in a variable so that both QoS calls get the same value.
    const bool dedicated = runtime->dedicated.has_value();
    auto qos_on = set_engine_qos(true, dedicated, args.state->engine_slot, app);
    co_await std::move(qos_on);

    SessionEnd end;
    {
        // The inner block destroys the session, and with it the request context, before the engine
        // is stopped.
        Session session(app, args, *runtime);
        if (runtime->inapp_model) {
            LOG_INFO(kTarget, "[live] session {}: speech-packed windows (Silero in the app)",
                     args.id);
            auto loop = session.run_windows();
            end = co_await std::move(loop);
        } else {
            LOG_INFO(kTarget, "[live] session {}: chunks (no in-app VAD model)", args.id);
            auto loop = session.run_chunks();
            end = co_await std::move(loop);
        }
    }
    // Comes before end_session, which stops the engine in that slot.
    auto qos_off = set_engine_qos(false, dedicated, args.state->engine_slot, app);
    co_await std::move(qos_off);
    end_session(args);
    LOG_INFO(kTarget, "[live] session {} stopped ({:.1f}s of silence skipped by the gate{})",
             args.id, end.skipped_secs,
             end.stalled || end.failed ? "; NOT everything was transcribed" : "");
}

}  // namespace engine::live
