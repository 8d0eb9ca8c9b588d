// What the recorder's data callback computes from one block of interleaved
// samples: the input level for the HUD and the mono copy for a live tap.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace capture::recorder {

// The factor that takes a sample of this type to -1..1.
template <typename T>
constexpr float sample_scale() {
    if constexpr (sizeof(T) == 1)
        return 1.0f / 128.0f;
    else if constexpr (sizeof(T) == 2)
        return 1.0f / 32768.0f;
    else if constexpr (std::is_integral_v<T>)
        return 1.0f / 2147483648.0f;
    else
        return 1.0f;
}

// min(1, RMS) of every sample of the block, channels together; 0 when empty.
template <typename T>
float block_level(std::span<const T> samples) {
    if (samples.empty())
        return 0.0f;
    constexpr float scale = sample_scale<T>();
    float sum = 0.0f;
    for (T x : samples) {
        float v = static_cast<float>(x) * scale;
        sum += v * v;
    }
    return std::min(1.0f, std::sqrt(sum / static_cast<float>(samples.size())));
}

// Each run of `channels` samples averaged into one (a shorter last run over
// its own length).
template <typename T>
std::vector<float> mono_block(std::span<const T> samples, std::uint16_t channels) {
    constexpr float scale = sample_scale<T>();
    std::size_t c = std::max<std::uint16_t>(channels, 1);
    std::vector<float> mono;
    mono.reserve((samples.size() + c - 1) / c);
    for (std::size_t start = 0; start < samples.size(); start += c) {
        std::size_t end = std::min(start + c, samples.size());
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i)
            sum += static_cast<float>(samples[i]) * scale;
        mono.push_back(sum / static_cast<float>(end - start));
    }
    return mono;
}

}  // namespace capture::recorder
