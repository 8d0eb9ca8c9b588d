// A stream resampler from a device's rate to 16 kHz mono, the rate of the
// voice-activity detector and of recognition.
//
// Windowed-sinc interpolation (7200 Hz cutoff, Blackman window) with a fixed
// table of 129 filter phases, a phase step of 1/128 input sample. Every output
// sample depends only on absolute input positions, so the output is the same
// however the input is split into pushes. 16 kHz input passes through as is.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace audio {

class Resampler {
  public:
    // `input_rate` in Hz; 0 counts as 1.
    explicit Resampler(std::uint32_t input_rate);

    // Appends the samples and returns every output sample that can now be
    // computed, in order; the rest waits for the next push.
    std::vector<float> push(std::span<const float> samples);

    // Taps on each side of an output position; 0 for pass-through.
    std::uint32_t half() const { return half_; }
    double ratio() const { return ratio_; }

  private:
    static constexpr std::uint32_t kPhases = 128;

    std::vector<float> table_;    // (kPhases + 1) phases x 2·half taps, phase-major
    std::vector<float> history_;  // input samples from absolute index base_ on
    double ratio_;                // input rate / 16000
    std::uint32_t half_ = 0;
    std::int64_t base_ = 0;
    std::uint64_t out_index_ = 0;
};

}  // namespace audio
