// The session's loop over fixed chunks (without the in-app detector): every
// tap read in turn, its chunk cut at a pause and gated, what passes sent, then
// a wait for the next cycle; and its finish's steps after a stop.
#include "meet/live/session_loop.h"

#include "capture/vad.h"
#include "core/log.h"
#include "meet/live/chunks.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

namespace meet::live {

namespace {

constexpr const char* kCaptureTarget = "halvorn::capture::live";
constexpr auto kChunkCycle = std::chrono::seconds(8);
constexpr double kChunkBacklogSecs = 8.0;

// Hundredths of a second from the tap's start, rounded down: sample 144000 at 48000 Hz gives 300.
std::int64_t start_cs(std::uint64_t start, const capture::live::LiveTap& tap) {
    return static_cast<std::int64_t>(static_cast<double>(start) / tap_rate(tap) * 100.0);
}

// The finish of a chunk session: each tap read up to its stop mark in chunks
// cut at a pause, gated, and what the gate still holds let through; the
// earliest chunk of any tap goes first.
class ChunkFinish final : public FinishSteps {
  public:
    // Keeps references to the caller's taps, context, status and gate, which must outlive it. Each
    // tap's mark is taken here once, and `tails_` does not change size afterwards, so `next_` can
    // point into it.
    ChunkFinish(const TapList& taps, RequestContext& ctx, LiveSessionStatus& status,
                ChunkGateState& gate)
        : taps_(taps), ctx_(ctx), status_(status), gate_(gate), rate_(first_rate(taps)) {
        for (const auto& tap : taps)
            tails_.push_back({std::nullopt, tap, tap->drain_pending(), false});
    }

    const char* counted() const override { return "tail chunk(s)"; }

    float pending_secs() override {
        return estimate_finish(owed_samples(), rate_, status_).pending_secs;
    }

    // Fills every tail before choosing, because the earliest chunk is known only when each tap has
    // offered its next one. The estimate is made while the chosen chunk is still pending, so it is
    // included.
    asio::awaitable<std::optional<FinishEstimate>> ready_next() override {
        for (auto& tail : tails_)
            fill(tail);
        publish_carried(gate_, status_);
        auto estimate = estimate_finish(owed_samples(), rate_, status_);
        next_ = nullptr;
        for (auto& tail : tails_) {
            // The strict comparison lets the tap listed first win when two chunks start together.
            if (tail.pending && (!next_ || tail.pending->start < next_->pending->start))
                next_ = &tail;
        }
        if (!next_)
            co_return std::nullopt;
        co_return estimate;
    }

    // Needs a preceding `ready_next` that returned an estimate, since that call sets `next_`.
    asio::awaitable<bool> send_next() override {
        LiveChunk chunk = std::move(*next_->pending);
        // Moving from an optional leaves it engaged; without the reset, `fill` would see a chunk
        // still pending and stop reading this tap.
        next_->pending.reset();
        auto sent = transcribe_chunk(ctx_, std::move(chunk));
        co_return co_await std::move(sent);
    }

    double disk_secs() override {
        double disk = lost_secs(taps_);
        for (const auto& tail : tails_) {
            // After a failed read, everything left up to the mark counts as lost, on top of what
            // the taps report themselves.
            if (tail.tap->unreadable.load())
                disk += static_cast<double>(owed(tail)) / tap_rate(*tail.tap);
        }
        return disk;
    }

  private:
    struct Tail {
        std::optional<LiveChunk> pending;
        std::shared_ptr<capture::live::LiveTap> tap;
        std::uint64_t mark = 0;
        bool finished = false;
    };

    // Samples of the tail not sent yet: its gated chunk and what is left up
    // to its stop mark.
    static std::uint64_t owed(const Tail& tail) {
        // With a mark of 480000, 384000 consumed and a pending chunk of 96000 samples, 192000 are
        // owed. The comparison avoids unsigned wrap when the tap has passed its mark.
        const std::uint64_t consumed = tail.tap->consumed.load();
        return (tail.pending ? tail.pending->samples.size() : 0) +
               (tail.mark > consumed ? tail.mark - consumed : 0);
    }

    std::vector<TapOwed> owed_samples() const {
        std::vector<TapOwed> list;
        for (const auto& tail : tails_)
            list.push_back({owed(tail), tail.mark, tail.tap->is_system() ? 1u : 0u});
        return list;
    }

    // Reads the tail until the gate lets a chunk through or the tap has
    // given everything up to its mark.
    void fill(Tail& t) {
        auto& tap = *t.tap;
        const std::uint32_t speaker = tap.is_system() ? 1 : 0;
        // A chunk the gate holds back leaves `pending` empty, so reading goes on with the next
        // one.
        while (!t.pending && !t.finished) {
            const std::uint64_t chunk = chunk_samples(tap.rate());
            std::vector<float> samples;
            std::uint64_t start = 0;
            {
                auto backlog = tap.backlog().lock();
                tap.pump(*backlog);
                const std::uint64_t consumed = tap.consumed.load();
                const std::uint64_t remaining =
                    std::min(backlog->journal_unread() + backlog->memory.size(),
                             t.mark > consumed ? t.mark - consumed : 0);
                // Nothing left, a failed read and an empty read all finish the tail, so the loop
                // cannot spin on a tap that gives no more.
                if (remaining == 0) {
                    t.finished = true;
                } else if (auto read = backlog->read(std::min(chunk + 1, remaining)); !read) {
                    LOG_ERROR(kCaptureTarget,
                              "[live] {} tap: the journal could not be read back ({}); {:.1f}s "
                              "not transcribed",
                              tap.is_system() ? "system" : "mic", read.error().chain(),
                              static_cast<double>(remaining) / tap_rate(tap));
                    tap.unreadable.store(true);
                    t.finished = true;
                } else if (read->empty()) {
                    t.finished = true;
                } else {
                    std::size_t cut = read->size();
                    // One sample more than a chunk is requested, to tell whether audio follows. A
                    // remainder that fits in one chunk is taken whole; a longer one is cut at a
                    // pause within the first chunk, or at its full length if there is none.
                    if (read->size() > chunk) {
                        std::span<const float> within(read->data(), chunk);
                        // 30 ms frames, 1440 samples at 48000 Hz, and at least 1 sample at very
                        // low rates.
                        const std::size_t frame = std::max<std::size_t>(tap.rate() * 30 / 1000, 1);
                        cut =
                            std::min(capture::vad::trailing_silence(within, frame).value_or(chunk),
                                     read->size());
                    }
                    start = consumed;
                    // Only the part before the cut is consumed; the rest stays in the backlog and
                    // opens the next chunk.
                    backlog->consume(cut);
                    tap.consumed.fetch_add(cut);
                    read->resize(cut);
                    samples = std::move(read).value();
                }
            }
            if (!samples.empty())
                t.pending = gate_chunk(gate_, speaker, tap.rate(), samples, start_cs(start, tap));
            // The tap is exhausted but the gate may still hold audio for this speaker, which an
            // empty chunk releases. This happens at most once per tail, since `finished` keeps the
            // loop from being entered again.
            if (t.finished && !t.pending) {
                if (auto it = gate_.carried.find(speaker); it != gate_.carried.end()) {
                    // Copied out first, because the gate call may change the entry the iterator
                    // points to.
                    const std::int64_t held_start = it->second.start;
                    t.pending = gate_chunk(gate_, speaker, tap.rate(), {}, held_start);
                }
            }
        }
    }

    const TapList& taps_;
    RequestContext& ctx_;
    LiveSessionStatus& status_;
    ChunkGateState& gate_;
    std::uint32_t rate_;
    std::vector<Tail> tails_;
    Tail* next_ = nullptr;
};

}  // namespace

// Cycles over the taps until a stop or a failed send. The gate lives in this coroutine's frame and
// passes to the finish, so audio held back during the loop can still be sent afterwards.
asio::awaitable<SessionEnd> Session::run_chunks() {
    SessionEnd end;
    ChunkGateState gate;
    while (!control().stop.load() && !end.stalled) {
        const auto pass_start = Clock::now();
        bool worked = false;
        for (const auto& tap : taps()) {
            // Checked before each tap as well, because sending the previous tap's chunk may have
            // taken long.
            if (control().stop.load())
                break;
            const std::uint64_t chunk = chunk_samples(tap->rate());
            std::vector<float> samples;
            std::uint64_t start = 0;
            {
                auto backlog = tap->backlog().lock();
                tap->pump(*backlog);
                const std::uint64_t available = backlog->journal_unread() + backlog->memory.size();
                auto read = backlog->read(chunk);
                if (!read) {
                    LOG_WARN(kCaptureTarget, "[live] could not read the live journal: {}",
                             read.error().chain());
                    // Goes on to the next tap; nothing was consumed, so the same audio is tried
                    // again in a later pass.
                    continue;
                }
                auto cut = chunk_cut(*read, available, chunk, tap->rate());
                // No cut yet: the samples stay in the backlog and are read again next time.
                if (!cut || *cut == 0)
                    continue;
                // The position before consuming is the index of the chunk's first sample, so it
                // must be read before the `fetch_add`.
                start = tap->consumed.load();
                backlog->consume(*cut);
                tap->consumed.fetch_add(*cut);
                read->resize(*cut);
                samples = std::move(read).value();
            }
            // Counts audio taken from a tap, even if the gate then holds it back.
            worked = true;
            auto ready = gate_chunk(gate, tap->is_system() ? 1 : 0, tap->rate(), samples,
                                    start_cs(start, *tap));
            publish_carried(gate, status());
            if (ready) {
                auto sent = transcribe_chunk(ctx_, std::move(*ready));
                if (!co_await std::move(sent)) {
                    // Leaves the tap loop; the lag is still reported before the outer condition
                    // ends the session loop.
                    end.stalled = true;
                    break;
                }
            }
        }
        // The taps cover the same stretch of time, so the largest backlog counts, not the sum: 3 s
        // and 9 s give 9 s.
        double owed = 0.0;
        for (const auto& tap : taps())
            owed = std::max(owed, static_cast<double>(tap->pending_samples()) / tap_rate(*tap));
        const auto took = Clock::now() - pass_start;
        report_lag(static_cast<float>(owed), std::chrono::duration<float>(took).count(), false);
        // A backlog of a full cycle skips the wait, but only if this pass took audio; otherwise a
        // tap that cannot be read would keep the loop spinning.
        if (end.stalled || (worked && owed >= kChunkBacklogSecs))
            continue;
        // Passes start about 8 s apart: one that took 3 s waits 5 s, and one that took longer than
        // 8 s is followed at once.
        if (took < kChunkCycle) {
            auto waiting = wait_or_wake(control(), kChunkCycle - took);
            co_await std::move(waiting);
        }
    }
    auto ending = after_loop(end);
    co_await std::move(ending);
    if (control().finish.load()) {
        // Built after the loop has ended, so its tails start from what the loop left unconsumed,
        // and kept in this frame while the finish runs.
        ChunkFinish steps(taps(), ctx_, status(), gate);
        auto finishing = finish(steps, end);
        co_await std::move(finishing);
    }
    co_return end;
}

}  // namespace meet::live
