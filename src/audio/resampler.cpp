/*
 * Converts a stream of samples to 16 kHz by weighting the input around each output position with
 * precomputed filter taps. The constructor builds the taps once; push adds input to a history,
 * emits outputs while their right-hand neighbours have arrived, then drops what no later output
 * needs. This state carries over between pushes, so one object serves one stream.
 */
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

namespace {

constexpr double kOutputRate = 16000.0;
constexpr double kCutoffHz = 7200.0;

double blackman(double x, double half) {
    double r = x / half;
    if (std::abs(r) >= 1.0)
        return 0.0;
    double t = std::numbers::pi * (r + 1.0);
    return 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2.0 * t);
}

}  // namespace

Resampler::Resampler(std::uint32_t input_rate) {
    const std::uint32_t rate = std::max<std::uint32_t>(input_rate, 1);
    ratio_ = static_cast<double>(rate) / kOutputRate;
    if (std::abs(ratio_ - 1.0) < 1e-12)
        return;

    // The cutoff relative to the input's Nyquist frequency, and enough taps
    // for 8 of its zero crossings on each side: ceil(8 / c) = ceil(rate / 1800),
    // taken in integers so that exact multiples of 1800 do not round up.
    const double c = 2.0 * kCutoffHz / static_cast<double>(rate);
    // At 48000 Hz, c is 0.3 and half_ is 27, which makes 54 taps per phase.
    half_ = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rate) + 1799) / 1800);
    const std::size_t taps = 2 * static_cast<std::size_t>(half_);
    const double half = static_cast<double>(half_);

    table_.reserve((kPhases + 1) * taps);
    std::vector<double> phase(taps);
    for (std::uint32_t w = 0; w <= kPhases; ++w) {
        double sum = 0.0;
        for (std::size_t j = 0; j < taps; ++j) {
            // Tap half - 1 sits on the input sample at or before the output position; x is the
            // distance from that position.
            double x = static_cast<double>(j) - (half - 1.0) - static_cast<double>(w) / kPhases;
            double cx = c * x;
            double sinc = std::abs(cx) < 1e-12
                              ? 1.0
                              : std::sin(std::numbers::pi * cx) / (std::numbers::pi * cx);
            phase[j] = sinc * c * blackman(x, half);
            sum += phase[j];
        }
        // Dividing by the sum makes each phase's taps add up to 1, so a constant input keeps its
        // level.
        for (double tap : phase)
            table_.push_back(static_cast<float>(tap / sum));
    }
    // Zeros stand in for the input before sample 0, so the first outputs have all their left-hand
    // taps.
    history_.assign(half_, 0.0f);
    base_ = -static_cast<std::int64_t>(half_);
}

std::vector<float> Resampler::push(std::span<const float> samples) {
    if (half_ == 0) {
        out_index_ += samples.size();
        return {samples.begin(), samples.end()};
    }
    history_.insert(history_.end(), samples.begin(), samples.end());

    const std::int64_t half = half_;
    const std::size_t taps = 2 * static_cast<std::size_t>(half_);
    const std::int64_t end = base_ + static_cast<std::int64_t>(history_.size());
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size()) / ratio_) + 1);
    std::int64_t m = 0;
    while (true) {
        // Multiplying the counter, rather than adding up steps, keeps rounding errors from
        // building up. At 44100 Hz, output 1 lies at 2.75625: m is 2 and p is 97.
        double pos = static_cast<double>(out_index_) * ratio_;
        double floor_pos = std::floor(pos);
        m = static_cast<std::int64_t>(floor_pos);
        auto p = static_cast<std::uint32_t>(std::round((pos - floor_pos) * kPhases));
        std::int64_t shift = 0;
        // A fraction that rounds up to a whole sample is phase 0 of the next one.
        if (p == kPhases) {
            p = 0;
            shift = 1;
        }
        // The last tap needs input m + half + shift; until that arrives, out_index_ stays and the
        // next push tries again.
        if (m + half + shift >= end)
            break;

        const float* input = history_.data() + (m - half + 1 + shift - base_);
        const float* filter = table_.data() + p * taps;
        float acc = 0.0f;
        for (std::size_t j = 0; j < taps; ++j)
            acc += input[j] * filter[j];
        out.push_back(acc);
        ++out_index_;
    }

    // Keep what the first output still to come needs (and one sample more).
    const std::int64_t keep_from = m - half;
    const auto drop = static_cast<std::size_t>(
        std::clamp<std::int64_t>(keep_from - base_, 0, static_cast<std::int64_t>(history_.size())));
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += static_cast<std::int64_t>(drop);
    return out;
}

}  // namespace audio
