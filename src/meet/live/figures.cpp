/*
 * Works out how much speech a window should wait for, how far a session lags and how long its
 * finish will take. update_fill_state publishes per-channel figures into the shared status;
 * estimate_finish reads them back and, by their presence, tells window mode from fixed chunks.
 * estimate_drain works on the channels themselves once the stop marks are known. Both estimates
 * take the cost of a window from full_window and leave the time unknown until an average request
 * time exists.
 */
#include "meet/live/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meet::live {

namespace {

constexpr float kMinFillSecs = 3.0f;
constexpr float kMaxFillSecs = 28.0f;
constexpr float kMinShare = 0.2f;
// The part of the time that requests may keep the engine busy, as fill_target uses it.
constexpr float kShareDivisor = 0.6f;
constexpr double kShareSpanSecs = 60.0;

// What a finish's windows are as the session's full windows were: the
// speech one holds (whole pieces fill less than the limit; 28 s until one
// was sent) and the seconds one takes, never less than the average request.
// Until a full window was sent, its seconds are the average request's scaled
// to its speech: a request's time grows less than its audio does, so a
// window the finish fills is never given less time than it takes.
struct FullWindow {
    double speech = kEstimateWindowSecs;
    float secs = 0.0f;
};

// With no full window sent yet, an average of 4 s for 14 s of audio gives 4 * 28 / 14 = 8 s for a
// 28 s window. The factor never falls below 1, and without an audio average the plain request
// average is used.
FullWindow full_window(const meet::LiveSessionStatus& status) {
    FullWindow window;
    const float held = status.avg_full_window_secs.load();
    if (held > 0.0f)
        window.speech = std::min<double>(held, kEstimateWindowSecs);
    const float avg = status.avg_request_secs.load();
    const float took = status.avg_full_window_request_secs.load();
    const float audio = status.avg_request_audio_secs.load();
    if (took > 0.0f)
        window.secs = std::max(avg, took);
    else if (audio > 0.0f)
        window.secs =
            avg * static_cast<float>(std::max(1.0, window.speech / static_cast<double>(audio)));
    else
        window.secs = avg;
    return window;
}

// The windows that send `speech` seconds of one channel.
double window_requests(double speech, const FullWindow& window) {
    // A started window costs a whole request: 30 s of speech at 28 s each make 2, no speech makes
    // none.
    return speech > 0.0 ? std::ceil(speech / window.speech) : 0.0;
}

// The seconds left: half a request for the one in flight, then `work`
// seconds of requests; none while the seconds per request are unknown.
std::optional<float> eta(float avg, float in_flight, double work) {
    // Written as a negated comparison so that not-a-number counts as unknown too.
    if (!(avg > 0.0f))
        return std::nullopt;
    const double head = in_flight > 0.0f ? 0.5 * avg : 0.0;
    return static_cast<float>(head + work);
}

}  // namespace

// A share of 0.5 and 6 s per request want 0.5 * 6 / 0.6 = 5 s of speech. That much takes 10 s to
// arrive, so the engine is busy for 60% of the time. Outside 3 s to 28 s the limits take over and
// this balance no longer holds.
float fill_target(float share, float avg_request_secs) {
    const float wanted =
        std::max(share, kMinShare) * std::max(avg_request_secs, 0.0f) / kShareDivisor;
    return std::min(kMaxFillSecs, std::max(kMinFillSecs, wanted));
}

// The sum can exceed 1 when several channels speak at once: shares of 0.5 and 0.7 give 1.2.
float speech_share(const std::vector<LiveChannel>& channels) {
    float total = 0.0f;
    for (const auto& channel : channels) {
        // Spans are clipped to the last 60 s before the detector's position: at 100 s, a span from
        // 35 to 50 counts 10 s. Spans wholly outside come out negative and are floored to 0. A
        // younger channel is divided by its own length, but by no less than 1 s.
        const double d = channel.detector_secs();
        double speech = 0.0;
        for (const auto& span : channel.history)
            speech +=
                std::max(0.0, std::min(span.end, d) - std::max(span.start, d - kShareSpanSecs));
        total += static_cast<float>(speech / std::min(std::max(d, 1.0), kShareSpanSecs));
    }
    return total;
}

// The figures are built first and put in place in one assignment under the lock, so a reader never
// sees a half-filled set. Their order is the channels' order, which estimate_finish matches to the
// taps by index.
void update_fill_state(meet::LiveSessionStatus& status, const std::vector<LiveChannel>& channels) {
    meet::LiveFillFigures figures;
    for (const auto& channel : channels) {
        figures.untranscribed_secs.push_back(channel.lag());
        figures.queued_speech_secs.push_back(channel.buffered_speech_secs());
        figures.speech_fraction.push_back(channel.speech_fraction());
    }
    *status.fill.lock() = std::move(figures);
}

std::uint64_t chunk_samples(std::uint32_t rate) {
    // At 16000 Hz this is 480 * 933 = 447840 samples, or 27.99 s. Below 34 Hz a frame rounds down
    // to 0 samples; the 1 returned then keeps estimate_finish from dividing by zero.
    const std::uint64_t chunk = static_cast<std::uint64_t>(rate) * 30 / 1000 * kChunkFrames;
    return chunk == 0 ? 1 : chunk;
}

FinishEstimate estimate_finish(const std::vector<TapOwed>& taps, std::uint32_t rate,
                               meet::LiveSessionStatus& status) {
    const double r = std::max<std::uint32_t>(rate, 1);
    const float avg = status.avg_request_secs.load();
    const FullWindow window = full_window(status);
    const float in_flight = status.in_flight_secs.load();
    const std::uint32_t in_flight_speaker = status.in_flight_speaker.load();
    // Copied out, so the lock is not held during the calculation.
    std::optional<meet::LiveFillFigures> fill = *status.fill.lock();
    const std::uint64_t chunk = chunk_samples(rate);
    double pending = 0.0;
    double chunks = 0.0;
    double windows = 0.0;
    // Pending takes the largest tap, while chunks and windows are summed over the taps, since each
    // of their requests costs time.
    for (std::size_t i = 0; i < taps.size(); ++i) {
        const TapOwed& tap = taps[i];
        const double secs = static_cast<double>(tap.owed) / r;
        double owed = secs;
        if (fill) {
            const double u =
                i < fill->untranscribed_secs.size() ? fill->untranscribed_secs[i] : 0.0;
            const double q =
                i < fill->queued_speech_secs.size() ? fill->queued_speech_secs[i] : 0.0;
            // A tap without a figure counts as all speech, which errs towards a longer estimate.
            const double f = i < fill->speech_fraction.size() ? fill->speech_fraction[i] : 1.0;
            owed += u;
            // Unread audio counts by its speech share, queued speech in full: 40 s at 0.5 plus 10
            // s queued are 30 s, so 2 windows of 28 s.
            windows += window_requests(secs * f + q, window);
        } else {
            if (tap.speaker < status.carried_secs.size())
                owed += status.carried_secs[tap.speaker].load();
            // Rounds up, so 480000 samples owed at 16000 Hz make 2 chunks.
            chunks += static_cast<double>((tap.owed + chunk - 1) / chunk);
        }
        if (tap.speaker == in_flight_speaker)
            owed += in_flight;
        pending = std::max(pending, std::min(owed, static_cast<double>(tap.heard) / r));
    }
    // One of the two terms is 0, as the mode is the same for every tap.
    const double work = chunks * avg + windows * window.secs;
    return {static_cast<float>(pending), eta(avg, in_flight, work)};
}

FinishEstimate estimate_drain(const std::vector<LiveChannel>& channels,
                              const std::vector<std::uint64_t>& stop_marks,
                              const meet::LiveSessionStatus& status) {
    const FullWindow window = full_window(status);
    double pending = 0.0;
    double windows = 0.0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& channel = channels[i];
        double g = 0.0;
        // The marks are unsigned, so a clock already past its mark must be kept from wrapping
        // round. A mark of 480000 with the clock at 320000 leaves 10 s at 16000 Hz.
        if (i < stop_marks.size() && stop_marks[i] > channel.clock())
            g = static_cast<double>(stop_marks[i] - channel.clock()) / channel.div_rate();
        pending = std::max(pending, channel.lag() + g);
        windows +=
            window_requests(channel.buffered_speech_secs() + g * channel.speech_fraction(), window);
    }
    FinishEstimate estimate{static_cast<float>(pending), std::nullopt};
    // Once the average is known, no windows left gives 0 s rather than an unknown time.
    if (status.avg_request_secs.load() > 0.0f)
        estimate.eta_secs = static_cast<float>(windows * window.secs);
    return estimate;
}

std::int32_t saturating_int(float value) {
    // Tested first, because not-a-number fails both comparisons below and its cast to an integer
    // would be undefined.
    if (std::isnan(value))
        return 0;
    // As a float the largest int32 rounds up to 2147483648, so the comparison has to include
    // equality to keep that value from the cast.
    if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::optional<LagReporter::Report> LagReporter::update(float owed, float lost_secs) {
    // Below 12 s the bucket stays 0, so small changes in lag are not reported. Above it, 13 s and
    // 14.9 s share bucket 2 and 15 s opens bucket 3. The first call has nothing to compare with
    // and always reports.
    const bool behind = owed >= kBehindSecs;
    const Values now{behind, behind ? saturating_int(owed / kLagBucketSecs) : 0,
                     saturating_int(lost_secs)};
    if (last_ && last_->behind == now.behind && last_->bucket == now.bucket &&
        last_->lost == now.lost)
        return std::nullopt;
    // Reads the previous values before they are replaced, so the report that ends a lag is still
    // marked for the log.
    Report report{behind, behind || (last_ && last_->behind)};
    last_ = now;
    return report;
}

}  // namespace meet::live
