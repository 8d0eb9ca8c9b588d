/*
 * Squares are summed per frame and turned into decibels; an unfinished frame's sum waits in the
 * meter for the next call.
 */
#include "audio/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio {

void FrameLevelMeter::add(std::span<const float> samples) {
    for (float sample : samples) {
        double x = sample;
        sum_ += x * x;
        if (++in_frame_ < frame_length_)
            continue;
        auto rms = static_cast<float>(std::sqrt(sum_ / static_cast<double>(frame_length_)));
        // Silence is handled apart because its logarithm is undefined. An rms of 0.1 gives -20 dB.
        levels_.push_back(rms <= 1e-9f ? -std::numeric_limits<float>::infinity()
                                       : 20.0f * std::log10(rms));
        in_frame_ = 0;
        sum_ = 0.0;
    }
}

std::vector<float> frame_levels_db(std::span<const float> samples, std::size_t frame_length) {
    FrameLevelMeter meter(frame_length);
    meter.add(samples);
    return meter.take_levels();
}

float noise_floor(std::span<const float> levels) {
    std::vector<float> sorted(levels.begin(), levels.end());
    std::sort(sorted.begin(), sorted.end());
    // With 20 levels the position is 1.9, rounded to index 2: the third lowest.
    float position = static_cast<float>(sorted.size() - 1) * 0.1f;
    auto index = static_cast<std::size_t>(std::round(position));
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace audio
