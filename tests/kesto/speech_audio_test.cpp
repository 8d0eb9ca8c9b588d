// Cutting a recording down to its speech and mapping times back.
#include "speech_audio.h"

#include <gtest/gtest.h>

namespace kesto {
namespace {

// One sample per value: index / 16000 s.
std::vector<float> ramp(std::size_t seconds) {
    std::vector<float> samples(seconds * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i);
    }
    return samples;
}

TEST(KestoSpeechAudio, KeepsTheSpeechWithAShortSilenceBetweenSpans) {
    std::vector<float> recording = ramp(10);
    // Speech from 1 s to 2 s and from 5 s to 6.5 s.
    SpeechAudio speech(recording, {{100, 200}, {500, 650}});
    const std::vector<float>& cut = speech.samples();
    // 1 s of speech + 0.1 s of what follows + 0.1 s of silence + 1.5 s.
    ASSERT_EQ(cut.size(), 16000u + 1600u + 1600u + 24000u);
    EXPECT_EQ(cut.front(), 16000.0f);
    EXPECT_EQ(cut[16000 + 1599], 16000.0f * 2 + 1599);  // the audio after the span
    EXPECT_EQ(cut[17600], 0.0f);                        // the silence
    EXPECT_EQ(cut[19200], 80000.0f);                    // the second span
    EXPECT_EQ(cut.back(), 80000.0f + 23999);
}

TEST(KestoSpeechAudio, MapsTimesOfTheCutAudioBackToTheRecording) {
    SpeechAudio speech(ramp(10), {{100, 200}, {500, 650}});
    // Cut audio: span 1 at [0, 100] cs, its tail and the silence to 120,
    // span 2 at [120, 270].
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 100},    // start of the first span
        {50, 150},   // inside it
        {100, 200},  // its end
        {105, 200},  // the audio kept after it stays at its end
        {115, 350},  // half-way through the silence: half-way through the gap
        {120, 500},  // start of the second span
        {195, 575},  // inside it
        {270, 650},  // its end
        {400, 650},  // beyond the cut audio: the last speech end
    };
    for (auto [cut, recording] : cases) {
        EXPECT_EQ(speech.to_recording(cut), recording) << cut;
    }
}

TEST(KestoSpeechAudio, NoSpeechLeavesNothingToDecode) {
    SpeechAudio speech(ramp(3), {});
    EXPECT_TRUE(speech.samples().empty());
    // Spans outside the recording or empty are skipped.
    SpeechAudio outside(ramp(1), {{200, 300}, {50, 50}});
    EXPECT_TRUE(outside.samples().empty());
}

}  // namespace
}  // namespace kesto
