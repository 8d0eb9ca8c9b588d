#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using audio::Resampler;

std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& v : out)
        v = dist(rng);
    return out;
}

std::vector<float> tone(std::uint32_t rate, double seconds, double hz, double amplitude) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    return out;
}

// Pushes `input` in blocks of the given sizes, cycling through them.
std::vector<float> resample_in_blocks(std::uint32_t rate, const std::vector<float>& input,
                                      const std::vector<std::size_t>& sizes) {
    Resampler resampler(rate);
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
        std::size_t n = std::min(sizes[i % sizes.size()], input.size() - at);
        std::vector<float> got = resampler.push(std::span(input).subspan(at, n));
        out.insert(out.end(), got.begin(), got.end());
        at += n;
    }
    return out;
}

struct Fit {
    double amplitude;
    double residual_rms;  // what the fitted sine leaves unexplained
};

// Least-squares fit of a sine and cosine at `hz` to 16 kHz samples from `from` on.
Fit fit_sine(const std::vector<float>& y, std::size_t from, double hz) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t n = from; n < y.size(); ++n) {
        double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / 16000.0;
        double s = std::sin(phase), c = std::cos(phase);
        ss += s * s, cc += c * c, sc += s * c, ys += y[n] * s, yc += y[n] * c;
    }
    double det = ss * cc - sc * sc;
    double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (std::size_t n = from; n < y.size(); ++n) {
        double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / 16000.0;
        double e = y[n] - (a * std::sin(phase) + b * std::cos(phase));
        residual += e * e;
    }
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(y.size() - from))};
}

double rms(const std::vector<float>& y, std::size_t from) {
    double sum = 0;
    for (std::size_t n = from; n < y.size(); ++n)
        sum += double(y[n]) * y[n];
    return std::sqrt(sum / static_cast<double>(y.size() - from));
}

TEST(Resampler, FilterLengthAndRatioFollowTheInputRate) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t half;
        double ratio;
    };
    const Case cases[] = {
        {48000, 27, 3.0},
        {44100, 25, 2.75625},
        {32000, 18, 2.0},
        {24000, 14, 1.5},
        {22050, 13, 1.378125},
        {8000, 5, 0.5},
        {88200, 49, 5.5125},  // an exact multiple of
                              // 1800 takes no extra
                              // tap
        {16000, 0, 1.0},
        {0, 1, 1.0 / 16000},  // 0 counts as 1 Hz
    };
    for (const Case& c : cases) {
        Resampler resampler(c.rate);
        EXPECT_EQ(resampler.half(), c.half) << c.rate;
        EXPECT_DOUBLE_EQ(resampler.ratio(), c.ratio) << c.rate;
    }
}

TEST(Resampler, SixteenKilohertzPassesThroughWithoutDelay) {
    const std::vector<float> input = noise(1000, 1);
    Resampler resampler(16000);
    std::vector<float> first = resampler.push(std::span(input).first(1));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], input[0]);
    EXPECT_EQ(resample_in_blocks(16000, input, {1, 7, 300}), input);
}

// Every output depends only on absolute input positions: one-sample pushes,
// ragged blocks and one big block give bit-identical streams.
TEST(Resampler, OutputDoesNotDependOnHowTheInputIsSplit) {
    for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 8000u, 96000u}) {
        const std::vector<float> input = noise(rate / 2, rate);
        const std::vector<float> whole = resample_in_blocks(rate, input, {input.size()});
        EXPECT_GT(whole.size(), 7900u) << rate;
        EXPECT_EQ(resample_in_blocks(rate, input, {1}), whole) << rate;
        EXPECT_EQ(resample_in_blocks(rate, input, {3, 1, 480, 2, 127, 1024}), whole) << rate;
    }
}

TEST(Resampler, FirstOutputWaitsForTheSamplesItsFilterReaches) {
    // At 48 kHz the first output (at input 0) reaches 27 samples ahead: it
    // appears with the 28th input and nothing later changes it. (The tap at the
    // window's very end weighs 0, so the last sample that counts is the 27th.)
    const std::vector<float> input = noise(60, 2);
    Resampler resampler(48000);
    EXPECT_TRUE(resampler.push(std::span(input).first(27)).empty());
    std::vector<float> first = resampler.push(std::span(input).subspan(27, 1));
    ASSERT_EQ(first.size(), 1u);

    std::vector<float> changed_later = input;
    for (std::size_t i = 28; i < changed_later.size(); ++i)
        changed_later[i] = 5.0f;
    EXPECT_EQ(resample_in_blocks(48000, changed_later, {28}).front(), first[0]);
    std::vector<float> changed_last = input;
    changed_last[26] += 1.0f;
    EXPECT_NE(resample_in_blocks(48000, changed_last, {28}).front(), first[0]);
}

TEST(Resampler, ConstantInputKeepsItsLevelOnceTheLeadingZerosArePast) {
    for (std::uint32_t rate : {48000u, 44100u, 22050u, 8000u}) {
        const std::vector<float> ones(rate, 1.0f);
        const std::vector<float> out = resample_in_blocks(rate, ones, {441});
        Resampler probe(rate);
        // Outputs whose filter still reaches before the first input are skipped.
        const auto settled = static_cast<std::size_t>(probe.half() / probe.ratio()) + 1;
        ASSERT_GT(out.size(), settled + 1000) << rate;
        if (rate > 16000) {
            EXPECT_LT(out.front(), 0.9f) << rate;
        }
        for (std::size_t n = settled; n < out.size(); ++n)
            ASSERT_NEAR(out[n], 1.0f, 2e-6f) << rate << " output " << n;
    }
}

// A tone inside the passband keeps its frequency and amplitude; one above the
// new Nyquist frequency is filtered out instead of folding back.
TEST(Resampler, KeepsPassbandTonesAndRejectsWhatWouldAlias) {
    struct Case {
        std::uint32_t rate;
        double hz;
        bool passes;
    };
    const Case cases[] = {
        {48000, 1000, true}, {44100, 440, true},    {44100, 3000, true},   {32000, 5000, true},
        {22050, 2500, true}, {48000, 12000, false}, {44100, 15000, false}, {32000, 9500, false},
    };
    constexpr double kAmplitude = 0.5;
    for (const Case& c : cases) {
        const std::vector<float> out =
            resample_in_blocks(c.rate, tone(c.rate, 1.0, c.hz, kAmplitude), {1000});
        const std::size_t settled = 100;
        if (c.passes) {
            // Within 0.05 dB, and nothing else beside the tone.
            Fit fit = fit_sine(out, settled, c.hz);
            EXPECT_NEAR(fit.amplitude, kAmplitude, 0.005 * kAmplitude) << c.rate << " " << c.hz;
            EXPECT_LT(fit.residual_rms, 0.004 * kAmplitude) << c.rate << " " << c.hz;
        } else {
            // At least 60 dB down.
            EXPECT_LT(rms(out, settled), 0.001 * kAmplitude) << c.rate << " " << c.hz;
        }
    }
}

}  // namespace
