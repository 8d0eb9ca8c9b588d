// Signal levels: the level of each frame in dBFS and the noise floor under
// them.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace audio {

// One level per whole frame (a shorter tail is ignored); minus infinity for
// digital silence. `frame_length` must not be 0.
std::vector<float> frame_levels_db(std::span<const float> samples, std::size_t frame_length);

// The same levels for audio that comes in parts: after the last part, exactly
// what frame_levels_db gives for all the parts joined. A frame may span parts.
class FrameLevelMeter {
  public:
    // `frame_length` must not be 0.
    explicit FrameLevelMeter(std::size_t frame_length) : frame_length_(frame_length) {}
    void add(std::span<const float> samples);
    const std::vector<float>& levels() const { return levels_; }
    std::vector<float> take_levels() { return std::move(levels_); }

  private:
    std::size_t frame_length_;
    std::size_t in_frame_ = 0;  // samples of the current frame so far
    double sum_ = 0.0;          // their sum of squares
    std::vector<float> levels_;
};

// The 10th percentile of the levels; `levels` must not be empty.
float noise_floor(std::span<const float> levels);

}  // namespace audio
