// The Silero voice-activity detector: the speech probability of each 32 ms
// frame of 16 kHz audio, evaluated on the CPU in single precision from the
// loaded model. A detector keeps the LSTM state and the tail of the previous
// frame between frames; it allocates nothing per frame.
#pragma once

#include "capture/silero_model.h"

#include <array>
#include <memory>
#include <span>

namespace capture::silero {

// How a live session uses a detector, one thread at a time.
class VoiceActivityDetector {
  public:
    virtual ~VoiceActivityDetector() = default;
    // The probability in 0..1 that the frame of 512 samples holds speech.
    virtual float process(std::span<const float> frame) = 0;
    // Back to the state of a fresh detector.
    virtual void reset() = 0;
};

class SileroVad final : public VoiceActivityDetector {
  public:
    explicit SileroVad(std::shared_ptr<const SileroModel> model);

    // A frame shorter than 512 samples is completed with zeros; samples past
    // the 512th are not used.
    float process(std::span<const float> frame) override;
    void reset() override;

    // Windows of the spectrum per frame: the columns the encoder starts from.
    static constexpr std::size_t kStftFrames = 4;

  private:
    static constexpr std::size_t kSignal = kContextSamples + kFrameSamples + kContextSamples;
    static constexpr std::size_t kScratch = kStftFrames * kStftBins;  // largest layer input

    std::shared_ptr<const SileroModel> model_;
    std::array<float, kHidden> h_{};
    std::array<float, kHidden> c_{};
    std::array<float, kContextSamples> context_{};

    // Per-frame working memory.
    std::array<float, kSignal> signal_{};
    std::array<float, kScratch> layer_a_{};
    std::array<float, kScratch> layer_b_{};
    std::array<float, 4 * kHidden> gates_{};
    // Dot products before they are summed: the spectrum's, a convolution tap's
    // or the LSTM state's.
    std::array<float, kStftFrames * 2 * kStftBins> products_{};
};

// The dot product of two sequences of equal length, in single precision: eight
// interleaved partial sums (element i in sum i mod 8) added in order, then the
// elements past the last whole group of eight one by one.
float dot(std::span<const float> a, std::span<const float> b);

// The dot products of each of the vectors `xs` (`length` values each) with
// `count` rows of `length` values stored one after another from `rows`: row r
// times vector c into out[c * count + r], each exactly as dot() gives it,
// computed several rows and vectors at a time.
void dot_rows(const float* rows, std::size_t count, std::span<const float* const> xs,
              std::size_t length, float* out);

}  // namespace capture::silero
