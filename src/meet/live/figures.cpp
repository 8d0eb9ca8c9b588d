#include "meet/live/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meet::live {

namespace {

constexpr float kMinFillSecs = 3.0f;
constexpr float kMaxFillSecs = 28.0f;
constexpr float kMinShare = 0.2f;
constexpr float kShareDivisor = 0.6f;
constexpr double kShareSpanSecs = 60.0;

// The windows that send `speech` seconds of one channel: windows hold whole
// pieces, so fewer seconds than their limit; as many as the windows sent so
// far make (`avg_audio` seconds each, when known), never fewer than full
// windows would.
double window_requests(double speech, float avg_audio) {
    if (!(speech > 0.0))
        return 0.0;
    const double full = std::ceil(speech / kEstimateWindowSecs);
    if (!(avg_audio > 0.0f))
        return full;
    return std::max(full, std::ceil(speech / static_cast<double>(avg_audio)));
}

std::optional<float> eta(float avg, float in_flight, double requests) {
    if (!(avg > 0.0f))
        return std::nullopt;
    const double head = in_flight > 0.0f ? 0.5 * avg : 0.0;
    return static_cast<float>(head + requests * avg);
}

}  // namespace

float fill_target(float share, float avg_request_secs) {
    const float wanted =
        std::max(share, kMinShare) * std::max(avg_request_secs, 0.0f) / kShareDivisor;
    return std::min(kMaxFillSecs, std::max(kMinFillSecs, wanted));
}

float speech_share(const std::vector<LiveChannel>& channels) {
    float total = 0.0f;
    for (const auto& channel : channels) {
        const double d = channel.detector_secs();
        double speech = 0.0;
        for (const auto& span : channel.history)
            speech +=
                std::max(0.0, std::min(span.end, d) - std::max(span.start, d - kShareSpanSecs));
        total += static_cast<float>(speech / std::min(std::max(d, 1.0), kShareSpanSecs));
    }
    return total;
}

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
    const std::uint64_t chunk = static_cast<std::uint64_t>(rate) * 30 / 1000 * kChunkFrames;
    return chunk == 0 ? 1 : chunk;
}

FinishEstimate estimate_finish(const std::vector<TapOwed>& taps, std::uint32_t rate,
                               meet::LiveSessionStatus& status) {
    const double r = std::max<std::uint32_t>(rate, 1);
    const float avg = status.avg_request_secs.load();
    const float avg_audio = status.avg_request_audio_secs.load();
    const float in_flight = status.in_flight_secs.load();
    const std::uint32_t in_flight_speaker = status.in_flight_speaker.load();
    std::optional<meet::LiveFillFigures> fill = *status.fill.lock();
    const std::uint64_t chunk = chunk_samples(rate);
    double pending = 0.0;
    double requests = 0.0;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        const TapOwed& tap = taps[i];
        const double secs = static_cast<double>(tap.owed) / r;
        double owed = secs;
        if (fill) {
            const double u =
                i < fill->untranscribed_secs.size() ? fill->untranscribed_secs[i] : 0.0;
            const double q =
                i < fill->queued_speech_secs.size() ? fill->queued_speech_secs[i] : 0.0;
            const double f = i < fill->speech_fraction.size() ? fill->speech_fraction[i] : 1.0;
            owed += u;
            requests += window_requests(secs * f + q, avg_audio);
        } else {
            if (tap.speaker < status.carried_secs.size())
                owed += status.carried_secs[tap.speaker].load();
            requests += static_cast<double>((tap.owed + chunk - 1) / chunk);
        }
        if (tap.speaker == in_flight_speaker)
            owed += in_flight;
        pending = std::max(pending, std::min(owed, static_cast<double>(tap.heard) / r));
    }
    return {static_cast<float>(pending), eta(avg, in_flight, requests)};
}

FinishEstimate estimate_drain(const std::vector<LiveChannel>& channels,
                              const std::vector<std::uint64_t>& stop_marks,
                              const meet::LiveSessionStatus& status) {
    double pending = 0.0;
    double requests = 0.0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& channel = channels[i];
        double g = 0.0;
        if (i < stop_marks.size() && stop_marks[i] > channel.clock())
            g = static_cast<double>(stop_marks[i] - channel.clock()) / channel.div_rate();
        pending = std::max(pending, channel.lag() + g);
        requests += window_requests(channel.buffered_speech_secs() + g * channel.speech_fraction(),
                                    status.avg_request_audio_secs.load());
    }
    const float avg = status.avg_request_secs.load();
    FinishEstimate estimate{static_cast<float>(pending), std::nullopt};
    if (avg > 0.0f)
        estimate.eta_secs = static_cast<float>(requests * avg);
    return estimate;
}

std::int32_t saturating_int(float value) {
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::optional<LagReporter::Report> LagReporter::update(float owed, float lost_secs) {
    const bool behind = owed >= kBehindSecs;
    const Values now{behind, behind ? saturating_int(owed / kLagBucketSecs) : 0,
                     saturating_int(lost_secs)};
    if (last_ && last_->behind == now.behind && last_->bucket == now.bucket &&
        last_->lost == now.lost)
        return std::nullopt;
    Report report{behind, behind || (last_ && last_->behind)};
    last_ = now;
    return report;
}

}  // namespace meet::live
