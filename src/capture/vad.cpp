#include "capture/vad.h"

#include "audio/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture::vad {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
constexpr std::uint32_t kFrameMs = 30;
constexpr float kSpeechMarginDb = 8.0f;
constexpr float kLowestStrongFloorDb = -65.0f;
constexpr std::uint32_t kMinSpeechMs = 200;
constexpr float kMinPeakDb = -65.0f;
constexpr std::uint32_t kMinStrongMs = 500;
constexpr float kMinStrongRiseDb = 18.0f;
constexpr std::size_t kMinCutFrames = 67;

}  // namespace

SpeechGate speech_gate(std::span<const float> samples, std::uint32_t sample_rate) {
    const SpeechGate empty{kMinusInfinity, kMinusInfinity, 0, 0, false};
    auto frame_length = static_cast<std::size_t>(std::uint64_t{sample_rate} * kFrameMs / 1000);
    if (frame_length == 0 || frame_length > samples.size())
        return empty;
    auto levels = audio::frame_levels_db(samples, frame_length);
    if (levels.empty())
        return empty;

    float peak = kMinusInfinity;
    for (float level : levels)
        peak = std::max(peak, level);
    float floor = audio::noise_floor(levels);
    float speech_threshold = floor + kSpeechMarginDb;
    float strong_threshold = std::max(floor, kLowestStrongFloorDb) + kSpeechMarginDb;
    std::uint32_t speech_frames = 0;
    std::uint32_t strong_frames = 0;
    for (float level : levels) {
        if (level > speech_threshold)
            ++speech_frames;
        if (level > strong_threshold)
            ++strong_frames;
    }
    SpeechGate gate{peak, floor, kFrameMs * speech_frames, kFrameMs * strong_frames, false};
    gate.has_speech = gate.speech_ms >= kMinSpeechMs && peak > kMinPeakDb;
    return gate;
}

bool strong_speech(const SpeechGate& gate) {
    return gate.has_speech && gate.strong_ms >= kMinStrongMs &&
           gate.peak_db - std::max(gate.floor_db, kLowestStrongFloorDb) >= kMinStrongRiseDb;
}

std::optional<std::size_t> trailing_silence(std::span<const float> samples,
                                            std::size_t frame_length) {
    auto levels = audio::frame_levels_db(samples, frame_length);
    if (levels.size() < kMinCutFrames)
        return std::nullopt;
    float threshold = audio::noise_floor(levels) + kSpeechMarginDb;
    for (std::size_t k = levels.size(); k-- > kMinCutFrames - 1;) {
        if (levels[k] <= threshold)
            return std::min((k + 1) * frame_length, samples.size());
    }
    return std::nullopt;
}

}  // namespace capture::vad
