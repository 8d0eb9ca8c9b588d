// The session's loop over speech-packed windows (with the in-app detector):
// the channels drained, the lag told, a due window sent or a wait until one
// is due; and its finish's steps after a stop.
#include "meet/live/session_loop.h"

#include "capture/silero_vad.h"
#include "core/log.h"
#include "meet/live/channel.h"
#include "meet/live/windows.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace meet::live {

namespace {

constexpr const char* kWindowLoopLog = "halvorn::engine::live";
constexpr auto kMinWait = std::chrono::milliseconds(20);
constexpr auto kMaxWait = std::chrono::milliseconds(250);

// The vector is moved into the job and comes back as its result, so the caller's channels are
// moved from until the await is over and nothing may read them in between. Without stop marks the
// session is still running; the finish passes its marks to drain up to them.
asio::awaitable<std::vector<LiveChannel>> run_drain(
    core::App& app, std::vector<LiveChannel> channels,
    std::optional<std::vector<std::uint64_t>> stop_marks) {
    auto job = [channels = std::move(channels), stop_marks = std::move(stop_marks)]() mutable {
        drain_taps(channels, stop_marks);
        // The move is needed because channels is a capture, not a local of the lambda; a plain
        // return would try to copy it.
        return std::move(channels);
    };
    co_return co_await app.runtime().run_blocking(std::move(job));
}

// Seconds the session owes: the most any channel has waiting or unsent.
double owed_secs(const std::vector<LiveChannel>& channels) {
    // A channel owes its undrained samples plus the time from the end of its oldest unsent piece
    // to its clock. With 16000 samples pending at 16 kHz, a clock of 20 s and an oldest end of 14
    // s, that is 1 + 6 = 7 s. Pieces that are ready are looked at before finished ones.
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
        // The largest debt counts, not the sum: channels 7 s and 3 s behind owe 7 s.
        owed = std::max(owed, mine);
    }
    return owed;
}

// Where the window's speech lies, when the rule made it due and when the
// loop took it: the wait a line's text owes the rule, apart from the queue.
void log_taken(const LiveChannel& channel, const DueChannel& due, double now) {
    if (!core::log::enabled(core::log::Level::Debug, kWindowLoopLog))
        return;
    // Must run before take_pieces, as it reads the pieces from the channel's queue. The index
    // holds because pick_due_channel counts at least one piece for a channel it returns.
    const auto& first = channel.ready.front();
    const auto& last = channel.ready[due.pieces - 1];
    LOG_DEBUG(kWindowLoopLog,
              "[live] window taken: channel {}, speech {:.2f}s to {:.2f}s, due at {:.2f}s, taken "
              "at {:.2f}s",
              due.channel, static_cast<double>(first.start) / channel.div_rate(),
              static_cast<double>(last.start + last.samples.size()) / channel.div_rate(),
              due.due_at, now);
}

// How long to wait for the next window to come due.
Clock::duration wait_for_due(const std::vector<LiveChannel>& channels, float target, double now) {
    // Only the age rule can be foretold. With a target of 5 s and speech that ended at 10 s, a
    // window comes due at 10 + 1.6 * 5 = 18 s; at 17.9 s the wait is 100 ms, at 15 s it is cut to
    // 250 ms. The upper bound lets the loop drain again and notice a window filled by new speech.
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
        wait = std::min<Clock::duration>(kMaxWait, std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(*soonest)));
    // A window already due gives zero seconds here; the lower bound keeps the loop from spinning.
    return std::max<Clock::duration>(wait, kMinWait);
}

// The finish of a window session: the channels drained up to the stop marks
// and every piece sent, due or not.
class WindowFinish final : public FinishSteps {
  public:
    WindowFinish(core::App& app, RequestContext& ctx, LiveSessionStatus& status,
                 const TapList& taps, std::vector<LiveChannel>& channels)
        : app_(app), ctx_(ctx), status_(status), taps_(taps), channels_(channels) {
        // One mark per channel in the same order, taken once at construction; disk_secs pairs the
        // two lists by index.
        for (auto& channel : channels_)
            marks_.push_back(channel.tap->drain_pending());
    }

    const char* counted() const override { return "window(s)"; }

    float pending_secs() override {
        return estimate_drain(channels_, marks_, status_).pending_secs;
    }

    // Drains until a window can go, then leaves its choice in due_ and target_ for send_next. A
    // channel that is not done yet but has nothing ready leads to another drain, and none is
    // returned once all are done and their queues are empty.
    asio::awaitable<std::optional<FinishEstimate>> ready_next() override {
        while (true) {
            auto drained = run_drain(app_, std::move(channels_), marks_);
            channels_ = co_await std::move(drained);
            update_fill_state(status_, channels_);
            auto estimate = estimate_drain(channels_, marks_, status_);
            target_ = fill_target(speech_share(channels_), status_.avg_request_secs.load());
            // With stopping set, a channel with one ready piece is due whatever its length or age.
            // The infinite time is no problem for due_at, which then falls back to the age limit
            // or something earlier.
            due_ =
                pick_due_channel(channels_, target_, std::numeric_limits<double>::infinity(), true);
            if (due_)
                co_return estimate;
            if (std::none_of(channels_.begin(), channels_.end(),
                             [](const LiveChannel& c) { return !c.done; }))
                co_return std::nullopt;
        }
    }

    asio::awaitable<bool> send_next() override {
        // Needs a ready_next that returned an estimate just before, since due_ is read unchecked
        // and its piece count fits the queue only as it stood then.
        auto window = channels_[due_->channel].take_pieces(due_->pieces);
        auto sent = send_window(ctx_, std::move(window), target_);
        co_return co_await std::move(sent);
    }

    double disk_secs() override {
        // An unreadable tap also loses what lies between its clock and its mark: a mark of 480000
        // and a clock of 320000 at 16 kHz add 10 s. The comparison comes first because the
        // unsigned subtraction would wrap otherwise.
        double disk = lost_secs(taps_);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            if (channels_[i].tap->unreadable.load() && marks_[i] > channels_[i].clock())
                disk +=
                    static_cast<double>(marks_[i] - channels_[i].clock()) / channels_[i].div_rate();
        }
        return disk;
    }

  private:
    core::App& app_;
    RequestContext& ctx_;
    LiveSessionStatus& status_;
    const TapList& taps_;
    // Refers to the vector of run_windows, which ready_next empties and refills around each drain.
    std::vector<LiveChannel>& channels_;
    std::vector<std::uint64_t> marks_;
    std::optional<DueChannel> due_;
    float target_ = 0.0f;
};

}  // namespace

asio::awaitable<SessionEnd> Session::run_windows() {
    SessionEnd end;
    std::vector<LiveChannel> channels;
    for (const auto& tap : taps())
        channels.emplace_back(tap,
                              std::make_unique<capture::silero::SileroVad>(runtime_.inapp_model));
    update_fill_state(status(), channels);

    while (!control().stop.load() && !end.stalled) {
        auto drained = run_drain(app_, std::move(channels), std::nullopt);
        channels = co_await std::move(drained);
        update_fill_state(status(), channels);
        // Time here is audio time, not wall time: the furthest point a tap has reached, so 160000
        // consumed and 16000 pending samples at 16 kHz make 11 s. Taking the maximum lets the
        // pieces of a channel that lags behind the others grow old too.
        double now = 0.0;
        for (const auto& channel : channels)
            now = std::max(now, static_cast<double>(channel.tap->consumed.load() +
                                                    channel.tap->pending_samples()) /
                                    channel.div_rate());
        const float target = fill_target(speech_share(channels), status().avg_request_secs.load());
        report_lag(static_cast<float>(owed_secs(channels)), target, true);

        if (auto due = pick_due_channel(channels, target, now, false)) {
            log_taken(channels[due->channel], *due, now);
            auto window = channels[due->channel].take_pieces(due->pieces);
            auto sent = send_window(ctx_, std::move(window), target);
            if (!co_await std::move(sent))
                end.stalled = true;
            // No wait after a send: other windows may have come due while the engine worked. After
            // a stall, the loop condition ends the loop here.
            continue;
        }
        auto waiting = wait_or_wake(control(), wait_for_due(channels, target, now));
        co_await std::move(waiting);
    }
    auto ending = after_loop(end);
    co_await std::move(ending);
    // Without a finish request, pieces still queued are not sent from here.
    if (control().finish.load()) {
        WindowFinish steps(app_, ctx_, status(), taps(), channels);
        auto finishing = finish(steps, end);
        co_await std::move(finishing);
    }
    // The sum is in samples; it becomes seconds only with the division after the loop, where the
    // floor of 1 guards against a rate of zero.
    for (const auto& channel : channels)
        end.skipped_secs += static_cast<double>(channel.skipped);
    end.skipped_secs /= std::max<std::uint32_t>(first_rate(taps()), 1);
    co_return end;
}

}  // namespace meet::live
