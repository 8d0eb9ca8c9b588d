#include "audio/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio {

std::vector<float> frame_levels_db(std::span<const float> samples, std::size_t frame_length) {
    std::vector<float> levels;
    levels.reserve(samples.size() / frame_length);
    for (std::size_t start = 0; start + frame_length <= samples.size(); start += frame_length) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + frame_length; ++i) {
            double x = samples[i];
            sum += x * x;
        }
        auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(frame_length)));
        levels.push_back(rms <= 1e-9f ? -std::numeric_limits<float>::infinity()
                                      : 20.0f * std::log10(rms));
    }
    return levels;
}

float noise_floor(std::span<const float> levels) {
    std::vector<float> sorted(levels.begin(), levels.end());
    std::sort(sorted.begin(), sorted.end());
    float position = static_cast<float>(sorted.size() - 1) * 0.1f;
    auto index = static_cast<std::size_t>(std::round(position));
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace audio
