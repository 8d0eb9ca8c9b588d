/*
 * Checks the path from samples to a speech decision: levels per frame, the noise floor taken from
 * them, and the gate's totals and verdicts. Synthetic tones of known level and whole 30 ms frames
 * let the expected figures be counted by hand. The WAV tests write small files into a temporary
 * directory and decode them in several layouts, including damaged and undecodable ones. The last
 * link is the gate that reads a file in blocks, which must give the same figures as the gate run
 * over all the samples in memory.
 */
#include "capture/vad.h"
#include "audio/levels.h"
#include "audio/wav_read.h"

#include "capture_testing.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

namespace {

using audio::frame_levels_db;
using audio::noise_floor;
using audio::read_wav_mono;
using capture::vad::speech_gate;
using capture::vad::speech_gate_of_wav;
using capture::vad::strong_speech;
using capture::vad::trailing_silence;
using capture_testing::wav_bytes;
using capture_testing::WavLayout;
using testing_support::TempDir;
using testing_support::write_file;

// The level of a silent frame, and the peak and floor when there is nothing to measure. It is
// compared with EXPECT_EQ, because infinity minus infinity is NaN and EXPECT_NEAR could not
// succeed.
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kFrame = 480;  // 30 ms at 16 kHz

// A 1 kHz sine whose RMS is `db` dBFS, for `frames` whole 30 ms frames (each
// frame holds whole periods, so every frame has exactly that level).
std::vector<float> frames_at(float db, std::size_t frames) {
    // The RMS of a sine is its amplitude divided by the square root of two, so the amplitude is
    // scaled up by that factor: -20 dBFS needs 0.1 * 1.414 = 0.1414.
    float amplitude = std::pow(10.0f, db / 20.0f) * std::sqrt(2.0f);
    return capture_testing::sine(kRate, frames * 0.03, 1000.0, amplitude);
}

// One level held for a number of 30 ms frames: {-33, 7} is 210 ms at -33 dBFS.
struct Stretch {
    float db;
    std::size_t frames;
};

// Stretches are whole frames long, so at 16 kHz no frame of the gate mixes two levels.
std::vector<float> signal(std::initializer_list<Stretch> stretches) {
    std::vector<float> out;
    for (const auto& s : stretches) {
        auto part = frames_at(s.db, s.frames);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(SpeechGate, MeasuresSpeechAgainstTheNoiseFloor) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint32_t speech_ms;
        // Frames that count as speech and also lie above -57 dBFS. Over a floor of -80, ten frames
        // at -60 give 300 ms of speech but no strong frame.
        std::uint32_t strong_ms;
        bool has_speech;
        // Needs both enough strong time and enough rise: 510 ms at 20 dB passes, while 480 ms at
        // 20 dB and 600 ms at 16 dB do not.
        bool strong;
    };
    // In each signal the bed has far more frames than the tone, so the tenth percentile falls in
    // the bed and its level is the floor. With {-40, 30}, {-20, 17}, {-40, 30}, 60 of 77 frames
    // are bed. A frame counts as speech when it is more than 8 dB above that floor.
    const Case cases[] = {
        // 7 frames 30 dB over a steady bed: just enough speech.
        {"210 ms tone", signal({{-63, 40}, {-33, 7}, {-63, 53}}), 210, 210, true, false},
        {"180 ms tone", signal({{-63, 40}, {-33, 6}, {-63, 54}}), 180, 180, false, false},
        // Loud speech 20 dB over a -40 dBFS floor: strong frames are those
        // above -32 dBFS.
        {"strong speech", signal({{-40, 30}, {-20, 17}, {-40, 30}}), 510, 510, true, true},
        {"strong but short", signal({{-40, 30}, {-20, 16}, {-40, 30}}), 480, 480, true, false},
        {"long but 16 dB rise", signal({{-40, 30}, {-24, 20}, {-40, 30}}), 600, 600, true, false},
        {"frames at -33 dBFS are not strong", signal({{-40, 30}, {-33, 20}, {-40, 30}}), 0, 0,
         false, false},
        // A -80 dBFS floor: speech counts above -72, strong frames only above -57.
        {"quiet recording", signal({{-80, 30}, {-60, 10}, {-80, 30}}), 300, 0, true, false},
        // The rise is taken over -65 dBFS, not over the real floor.
        {"quiet, 15 dB over -65", signal({{-80, 30}, {-50, 20}, {-80, 30}}), 600, 600, true, false},
        {"quiet but strong", signal({{-80, 30}, {-45, 20}, {-80, 30}}), 600, 600, true, true},
        // Peak not above -65 dBFS: no speech, however long.
        {"too quiet overall", signal({{-90, 30}, {-66, 20}, {-90, 30}}), 600, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = speech_gate(c.samples, kRate);
        EXPECT_EQ(gate.speech_ms, c.speech_ms);
        EXPECT_EQ(gate.strong_ms, c.strong_ms);
        EXPECT_EQ(gate.has_speech, c.has_speech);
        EXPECT_EQ(strong_speech(gate), c.strong);
    }
}

TEST(SpeechGate, SilenceAndTooLittleAudioGiveTheEmptyResult) {
    auto silence = speech_gate(std::vector<float>(4 * kRate, 0.0f), kRate);
    EXPECT_EQ(silence.peak_db, kMinusInf);
    EXPECT_EQ(silence.floor_db, kMinusInf);
    EXPECT_EQ(silence.speech_ms, 0u);
    EXPECT_FALSE(silence.has_speech);

    // 0.0299 s at 16 kHz is about 478 samples, just under the 480 of one frame, so there is no
    // whole frame to measure. The assertion keeps this true however the tone's length is rounded.
    auto short_tone = capture_testing::sine(kRate, 0.0299, 1000, 0.5f);
    ASSERT_LT(short_tone.size(), kFrame);
    auto tiny = speech_gate(short_tone, kRate);
    EXPECT_EQ(tiny.peak_db, kMinusInf);
    EXPECT_EQ(tiny.floor_db, kMinusInf);
    EXPECT_EQ(tiny.speech_ms, 0u);
    EXPECT_FALSE(tiny.has_speech);

    // At a rate of zero a frame has no length, and the gate still has to return a result without
    // speech.
    EXPECT_FALSE(speech_gate(short_tone, 0).has_speech);
}

TEST(SpeechGate, MostlySilentAudioCountsEveryNonSilentFrameAsSpeech) {
    // Over a tenth of the frames digitally silent: the floor is minus
    // infinity, speech is every non-silent frame, strong frames are those
    // above -57 dBFS.
    auto samples = std::vector<float>(20 * kFrame, 0.0f);
    auto quiet = frames_at(-62, 10);
    auto loud = frames_at(-30, 5);
    samples.insert(samples.end(), quiet.begin(), quiet.end());
    samples.insert(samples.end(), loud.begin(), loud.end());
    auto gate = speech_gate(samples, kRate);
    // 20 of the 35 frames are silent, so the tenth percentile is a silent one.
    EXPECT_EQ(gate.floor_db, kMinusInf);
    // The 10 frames at -62 and the 5 at -30 make 15 * 30 = 450 ms of speech. Only the 5 louder
    // ones pass -57 dBFS, which gives 150 ms.
    EXPECT_EQ(gate.speech_ms, 450u);
    EXPECT_EQ(gate.strong_ms, 150u);
    EXPECT_NEAR(gate.peak_db, -30.0f, 0.01f);
}

TEST(FrameLevels, OneLevelPerWholeFrame) {
    // Three frames of four samples and a tail of three: silence, a constant 0.5, and values that
    // are not zero but too small to count as sound.
    std::vector<float> samples(3 * 4 + 3, 0.0f);
    std::fill(samples.begin() + 4, samples.begin() + 8, 0.5f);
    std::fill(samples.begin() + 8, samples.begin() + 12, 1e-10f);
    auto levels = frame_levels_db(samples, 4);
    ASSERT_EQ(levels.size(), 3u);  // the 3-sample tail is ignored
    EXPECT_EQ(levels[0], kMinusInf);
    // The RMS of a constant is the constant itself, here about -6.02 dB.
    EXPECT_FLOAT_EQ(levels[1], 20.0f * std::log10(0.5f));
    EXPECT_EQ(levels[2], kMinusInf);  // RMS at or below 1e-9 is silence
}

TEST(NoiseFloor, TakesTheTenthPercentileIndex) {
    // Pairs of frame count and expected index in ascending order. The index is rounded, not cut
    // off: a tenth of 6 is 0.6 and gives 1, a tenth of 16 is 1.6 and gives 2.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1, 0}, {6, 1}, {10, 1}, {16, 2}, {100, 10}};
    std::mt19937 shuffle(7);
    for (auto [n, index] : cases) {
        std::vector<float> levels(n);
        // Each level is -100 plus its rank, so the returned value tells which index was taken: 16
        // levels run from -100 to -85, and index 2 is -98. Shuffling shows that the input need not
        // be sorted.
        std::iota(levels.begin(), levels.end(), -100.0f);
        std::shuffle(levels.begin(), levels.end(), shuffle);
        EXPECT_EQ(noise_floor(levels), -100.0f + static_cast<float>(index)) << "n=" << n;
    }
}

TEST(TrailingSilence, CutsAtTheLastQuietFrameFromThe67thOn) {
    // With 66 frames there is no 67th, so even a wholly quiet signal is not cut.
    EXPECT_EQ(trailing_silence(signal({{-60, 66}}), kFrame), std::nullopt);

    // 100 frames: the last ten loud, the 90th quiet.
    auto samples = signal({{-60, 90}, {-20, 10}});
    // The result is an offset in samples, at the end of the last quiet frame: 90 * 480 = 43200,
    // which leaves the ten loud frames after the cut.
    EXPECT_EQ(trailing_silence(samples, kFrame), 90 * kFrame);

    // Every frame from the 67th on is loud: no cut.
    EXPECT_EQ(trailing_silence(signal({{-60, 66}, {-20, 40}}), kFrame), std::nullopt);
    EXPECT_EQ(trailing_silence({}, kFrame), std::nullopt);
}

// Gives each test a temporary directory and writes WAV bytes into it. The counter gives each file
// its own name, so a test can write several without overwriting one.
class WavReading : public ::testing::Test {
  protected:
    std::filesystem::path file(const std::string& bytes) {
        auto path = tmp / ("f" + std::to_string(++count_) + ".wav");
        write_file(path, bytes);
        return path;
    }
    TempDir tmp;

  private:
    int count_ = 0;
};

TEST_F(WavReading, DecodesEveryIntegerAndFloatLayout) {
    struct Case {
        const char* name;
        // In order: format tag, channels, sample rate, bits per sample, bytes per sample, and the
        // format code for the extensible tag 0xFFFE. Code 1 is integer PCM and 3 is float.
        WavLayout layout;
        std::string data;
        // Empty for a layout that is not decoded: such a file still opens without an error and
        // reports its rate, but yields no samples.
        std::vector<float> expected;
    };
    std::string f32;
    // The value beyond -1 shows that float samples are passed on without clipping.
    for (float x : {0.25f, -1.5f}) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        capture_testing::put32(f32, bits);
    }
    // Byte strings are built with an explicit length, since a zero byte would otherwise end them.
    // Samples are little-endian: 00 00 40 is 0x400000, and divided by 2^23 that is 0.5. In the
    // 4-byte case the top byte is padding, so 00 00 C0 7F still reads as -0.5 despite the 7F.
    const Case cases[] = {
        {"8-bit is unsigned",
         {1, 1, 8000, 8, 1, 1},
         std::string("\x80\xFF\x00", 3),
         {0.0f, 127.0f / 128.0f, -1.0f}},
        {"16-bit", {1, 1, 16000, 16, 2, 1}, capture_testing::pcm16({16384, -32768}), {0.5f, -1.0f}},
        {"24-bit packed",
         {1, 1, 48000, 24, 3, 1},
         std::string("\x00\x00\x40\x00\x00\xC0", 6),
         {0.5f, -0.5f}},
        {"24-bit in 4 bytes",
         {0xFFFE, 1, 48000, 24, 4, 1},
         std::string("\x00\x00\x40\x00\x00\x00\xC0\x7F", 8),
         {0.5f, -0.5f}},
        {"32-bit", {0xFFFE, 1, 48000, 32, 4, 1}, std::string("\x00\x00\x00\x40", 4), {0.5f}},
        {"float", {3, 1, 48000, 32, 4, 1}, f32, {0.25f, -1.5f}},
        {"extensible float", {0xFFFE, 1, 48000, 32, 4, 3}, f32, {0.25f, -1.5f}},
        {"64-bit float is not decoded", {3, 1, 48000, 64, 8, 1}, std::string(16, '\0'), {}},
        {"12 bits in 2 bytes are not decoded", {1, 1, 16000, 12, 2, 1}, std::string(4, '\0'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = read_wav_mono(file(wav_bytes(c.layout, c.data)));
        ASSERT_TRUE(audio.ok()) << audio.error().chain();
        EXPECT_EQ(audio->samples, c.expected);
        EXPECT_EQ(audio->sample_rate, c.layout.rate);
    }
}

TEST_F(WavReading, AveragesChannelsPerFrame) {
    // Stereo 16-bit at 44.1 kHz: pairs averaged; a lone last sample stands alone.
    auto audio = read_wav_mono(file(wav_bytes(
        {1, 2, 44100, 16, 2, 1}, capture_testing::pcm16({16384, 0, -32768, 16384, 8192}))));
    ASSERT_TRUE(audio.ok());
    // The pairs give (0.5 + 0) / 2 and (-1 + 0.5) / 2. The lone 8192 is divided by the one channel
    // present, so it stays 0.25 and is not halved.
    EXPECT_EQ(audio->samples, (std::vector<float>{0.25f, -0.25f, 0.25f}));

    // The gate's frame at 44.1 kHz is 1323 samples.
    std::vector<std::int16_t> loud(2 * 1322, 16384);
    auto short_file =
        read_wav_mono(file(wav_bytes({1, 2, 44100, 16, 2, 1}, capture_testing::pcm16(loud))));
    EXPECT_EQ(speech_gate(short_file->samples, 44100).peak_db, kMinusInf);
    loud.resize(2 * 1323, 16384);
    auto one_frame =
        read_wav_mono(file(wav_bytes({1, 2, 44100, 16, 2, 1}, capture_testing::pcm16(loud))));
    EXPECT_NEAR(speech_gate(one_frame->samples, 44100).peak_db, -6.02f, 0.01f);
}

TEST_F(WavReading, DataEndingEarlyKeepsWhatIsThere) {
    auto bytes = wav_bytes({1, 1, 16000, 16, 2, 1}, capture_testing::pcm16({16384, 16384}));
    // The header was written for the full data, so its size now promises one byte more than the
    // file holds.
    bytes.resize(bytes.size() - 1);  // the second sample lost its last byte
    auto audio = read_wav_mono(file(bytes));
    ASSERT_TRUE(audio.ok());
    EXPECT_EQ(audio->samples, std::vector<float>{0.5f});
}

// 32-bit float samples as WAV data bytes.
std::string float_data(const std::vector<float>& samples) {
    std::string data;
    for (float x : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        capture_testing::put32(data, bits);
    }
    return data;
}

// Both channels of a stereo signal, interleaved: the left as given, the right
// at half its level.
std::vector<float> stereo(const std::vector<float>& left) {
    std::vector<float> out;
    for (float x : left) {
        out.push_back(x);
        out.push_back(x / 2);
    }
    return out;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The gate read from a file a block at a time gives every figure exactly as
// the gate of the whole file's samples at once: at the blocks' edges, in a
// frame that spans two blocks, at a frame or block cut short by the end, and
// for a frame whose channels the end cuts apart.
TEST_F(WavReading, TheGateOfAFileReadInBlocksIsTheGateOfAllItsSamples) {
    constexpr std::size_t kBlock = audio::MonoWavReader::kBlockFrames;
    // If a block held a whole number of gate frames, no frame at 16 kHz would span two reads, and
    // carrying a partial frame over would go untested.
    static_assert(kBlock % kFrame != 0, "frames must straddle the blocks' edges");
    // A quiet hum of about -57 dBFS, as long as asked for. One second holds 97 whole periods, so
    // the repeated pieces join without a jump.
    const auto bed = [](std::size_t samples) {
        auto noise = capture_testing::sine(kRate, 1.0, 97.0, 0.002f);
        std::vector<float> out;
        while (out.size() < samples)
            out.insert(out.end(), noise.begin(), noise.end());
        out.resize(samples);
        return out;
    };
    // Speech from just before the second block to well into it.
    auto across_edge = joined({bed(kBlock - 700), frames_at(-20, 30), bed(kBlock)});
    auto stereo_lone_sample = stereo(joined({bed(kBlock / 2), frames_at(-25, 40), bed(kBlock)}));
    stereo_lone_sample.push_back(0.5f);  // the last frame loses its right channel

    struct Case {
        const char* name;
        WavLayout layout;
        std::vector<float> interleaved;
    };
    const WavLayout mono{3, 1, kRate, 32, 4, 1};
    // The block-sized cases are built from kBlock and so follow it if it changes: 10 tone frames
    // plus a bed of 2 * kBlock less those frames is exactly two blocks. At a rate of 20, 30 ms is
    // only 0.6 of a sample.
    const Case cases[] = {
        {"silence", mono, std::vector<float>(3 * kBlock, 0.0f)},
        {"not a whole number of blocks", mono,
         joined({bed(kBlock), frames_at(-30, 20), bed(2 * kBlock + 1001)})},
        {"speech across a block's edge", mono, across_edge},
        {"exactly two blocks", mono, joined({frames_at(-20, 10), bed(2 * kBlock - 10 * kFrame)})},
        {"stereo, the end inside a frame", {3, 2, 48000, 32, 4, 1}, stereo_lone_sample},
        {"44.1 kHz stereo", {3, 2, 44100, 32, 4, 1}, stereo(across_edge)},
        {"shorter than a frame", mono, frames_at(-20, 1)},
        {"a rate too low for a frame", {3, 1, 20, 32, 4, 1}, bed(5 * kBlock)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& samples = c.interleaved;
        std::vector<float> mixed;
        const std::size_t channels = c.layout.channels;
        for (std::size_t at = 0; at < samples.size(); at += channels) {
            // Smaller than the channel count only at the end of a file cut inside a frame. The
            // lone 0.5 is then divided by 1, matching how the reader treats it.
            const std::size_t n = std::min(channels, samples.size() - at);
            float sum = 0.0f;
            for (std::size_t k = 0; k < n; ++k)
                sum += samples[at + k];
            mixed.push_back(sum / static_cast<float>(n));
        }
        // For one channel the mix has to leave the samples untouched, or the reference itself
        // would differ from the file's contents.
        if (c.layout.channels == 1) {
            ASSERT_EQ(mixed, samples);
        }
        const auto whole = speech_gate(mixed, c.layout.rate);
        const auto blocks = speech_gate_of_wav(file(wav_bytes(c.layout, float_data(samples))));
        ASSERT_TRUE(blocks.ok()) << blocks.error().chain();
        // The levels are compared exactly too, so adding up a frame's samples in another order
        // when it spans two blocks could already fail here through rounding.
        EXPECT_EQ(blocks->has_speech, whole.has_speech);
        EXPECT_EQ(strong_speech(*blocks), strong_speech(whole));
        EXPECT_EQ(blocks->speech_ms, whole.speech_ms);
        EXPECT_EQ(blocks->strong_ms, whole.strong_ms);
        EXPECT_EQ(blocks->peak_db, whole.peak_db);
        EXPECT_EQ(blocks->floor_db, whole.floor_db);
    }

    // A recording of speech, as read whole.
    auto speech = read_wav_mono(testing_support::kSpeech);
    ASSERT_TRUE(speech.ok());
    const auto whole = speech_gate(speech->samples, speech->sample_rate);
    // Without speech in the recording, the comparison below would say little about the gate.
    ASSERT_TRUE(whole.has_speech);
    const auto blocks = speech_gate_of_wav(testing_support::kSpeech);
    ASSERT_TRUE(blocks.ok());
    EXPECT_EQ(blocks->has_speech, whole.has_speech);
    EXPECT_EQ(blocks->speech_ms, whole.speech_ms);
    EXPECT_EQ(blocks->strong_ms, whole.strong_ms);
    EXPECT_EQ(blocks->peak_db, whole.peak_db);
    EXPECT_EQ(blocks->floor_db, whole.floor_db);

    auto missing = speech_gate_of_wav(tmp / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "failed to open " + (tmp / "missing.wav").string() + " as WAV");
}

// These files fail to open, unlike those with an unsupported sample size, which open and yield no
// samples. The cut at 36 bytes keeps the 12-byte RIFF header and the 24-byte format chunk, and
// drops the data chunk's own header.
TEST_F(WavReading, AnUnreadableHeaderIsTheOnlyError) {
    const std::pair<const char*, std::string> cases[] = {
        {"not RIFF", "RIFX0000WAVEfmt "},
        {"no data chunk", wav_bytes({1, 1, 16000, 16, 2, 1}, "").substr(0, 36)},
        {"compressed format", wav_bytes({2, 1, 16000, 4, 1, 1}, "ab")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto path = file(bytes);
        auto audio = read_wav_mono(path);
        ASSERT_FALSE(audio.ok());
        // The outer message names only the path and is the same for every cause, so callers cannot
        // tell the cases apart by it.
        EXPECT_EQ(audio.error().message(), "failed to open " + path.string() + " as WAV");
        EXPECT_EQ(audio.error().depth(), 2u);
    }
    auto missing = read_wav_mono(tmp / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "failed to open " + (tmp / "missing.wav").string() + " as WAV");
}

}  // namespace
