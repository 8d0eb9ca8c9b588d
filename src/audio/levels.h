// Signal levels: the level of each frame in dBFS and the noise floor under
// them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace audio {

// One level per whole frame (a shorter tail is ignored); minus infinity for
// digital silence. `frame_length` must not be 0.
std::vector<float> frame_levels_db(std::span<const float> samples, std::size_t frame_length);

// The 10th percentile of the levels; `levels` must not be empty.
float noise_floor(std::span<const float> levels);

}  // namespace audio
