/*
 * Turns audio into frame levels and applies energy rules to them. Samples in memory and WAV files
 * arrive by separate paths but meet in gate_of_levels, so both face the same thresholds.
 * strong_speech reads a finished gate and needs no audio, while trailing_silence measures its
 * buffer afresh with the caller's frame length.
 */
#include "capture/vad.h"

#include "audio/levels.h"
#include "audio/wav_read.h"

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

const SpeechGate kNoSpeech{kMinusInfinity, kMinusInfinity, 0, 0, false};

// Samples per frame at this rate; 0 for a rate too low to make one.
std::size_t frame_length_at(std::uint32_t sample_rate) {
    // Multiplied in 64 bits because the rate times 30 can pass 32 bits. 48000 Hz gives 1440
    // samples; rates below 34 Hz round down to 0, which callers catch before framing.
    return static_cast<std::size_t>(std::uint64_t{sample_rate} * kFrameMs / 1000);
}

SpeechGate gate_of_levels(std::span<const float> levels) {
    if (levels.empty())
        return kNoSpeech;
    float peak = kMinusInfinity;
    for (float level : levels)
        peak = std::max(peak, level);
    float floor = audio::noise_floor(levels);
    float speech_threshold = floor + kSpeechMarginDb;
    // Clamping the floor keeps this threshold at -57 dB or above: a floor of -80 gives a speech
    // threshold of -72 but a strong one of -57.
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
    // Time counts in whole frames, so 200 ms takes 7 frames (210 ms).
    gate.has_speech = gate.speech_ms >= kMinSpeechMs && peak > kMinPeakDb;
    return gate;
}

}  // namespace

SpeechGate speech_gate(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::size_t frame_length = frame_length_at(sample_rate);
    if (frame_length == 0)
        return kNoSpeech;
    return gate_of_levels(audio::frame_levels_db(samples, frame_length));
}

core::Result<SpeechGate> speech_gate_of_wav(const std::filesystem::path& wav) {
    auto reader = ORVEL_TRY(audio::MonoWavReader::open(wav));
    const std::size_t frame_length = frame_length_at(reader.sample_rate());
    if (frame_length == 0)
        return kNoSpeech;
    audio::FrameLevelMeter meter(frame_length);
    for (auto block = reader.next(); !block.empty(); block = reader.next())
        meter.add(block);
    return gate_of_levels(meter.levels());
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
    // Goes back from the last frame to index 66, the 67th, as k is compared before it is
    // decremented: 70 levels try 69 down to 66. The result is capped at the buffer's size.
    for (std::size_t k = levels.size(); k-- > kMinCutFrames - 1;) {
        if (levels[k] <= threshold)
            return std::min((k + 1) * frame_length, samples.size());
    }
    return std::nullopt;
}

}  // namespace capture::vad
