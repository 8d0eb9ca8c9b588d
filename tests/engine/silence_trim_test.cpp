// The silence pre-trim of a final pass and the mapping of times back onto the
// recording; WAV lengths and the warm-up WAV.
#include "engine/silence_trim.h"
#include "audio/wav_read.h"
#include "engine/warmup.h"
#include "engine/wav_duration.h"
#include "support/env_guard.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::SampleSpan;

// The two levels sit far on either side of whatever line divides loud from quiet, so the cases
// below test how runs are counted and not the exact threshold.
constexpr float kLoud = -10.0f;
constexpr float kQuiet = -80.0f;

// Expands (count, level) pairs into one level per frame, so {{20, kLoud}, {50, kQuiet}} becomes 70
// entries with the quiet run at indexes 20 to 69.
std::vector<float> levels(std::initializer_list<std::pair<std::size_t, float>> runs) {
    std::vector<float> out;
    for (auto [count, level] : runs)
        out.insert(out.end(), count, level);
    return out;
}

// Frames are 10 samples long here, so frame numbers times ten give the spans. With 50 quiet frames
// after 20 loud ones, the run covers samples 200 to 700; ten frames stay at each edge, which
// leaves [0, 300) and [600, 900). One quiet frame fewer and nothing is cut.
TEST(KeptSpans, LongQuietRunsLoseAllButTenFramesOnEachSide) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> levels;
        std::size_t tail;  // samples after the last whole frame
        std::vector<SampleSpan> kept;
    };
    // Quiet at the start or end of the recording is trimmed like quiet in the middle, keeping ten
    // frames at both edges of the run. The 5 tail samples belong to no frame and go with the last
    // span, hence 1405. In the not-a-number case the two runs of 30 stay under the limit; were the
    // odd frame taken as quiet, they would join into a run of 61 and be cut.
    const Case cases[] = {
        {"50 quiet frames",
         levels({{20, kLoud}, {50, kQuiet}, {20, kLoud}}),
         0,
         {{0, 300}, {600, 900}}},
        {"49 quiet frames", levels({{20, kLoud}, {49, kQuiet}, {20, kLoud}}), 0, {{0, 890}}},
        {"quiet at both ends",
         levels({{60, kQuiet}, {20, kLoud}, {60, kQuiet}}),
         5,
         {{0, 100}, {500, 900}, {1300, 1405}}},
        {"a level that is not a number is loud",
         levels({{20, kLoud}, {30, kQuiet}, {1, nan}, {30, kQuiet}, {20, kLoud}}),
         0,
         {{0, 1010}}},
        {"all quiet", levels({{100, kQuiet}}), 0, {{0, 100}, {900, 1000}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::kept_spans(c.levels, 10, c.levels.size() * 10 + c.tail), c.kept)
            << c.name;
    }
}

// A position in the trimmed audio is walked through the kept spans: 450 uses up the 300 samples of
// the first span and lands 150 into the second, which starts at 600, giving 750. Negative times
// clamp to the start and times past the end clamp to the end of the last span.
TEST(MapTrimmedPosition, PutsTrimmedTimesBackOnTheRecording) {
    // One sample per centisecond: [0, 3 s) and [6 s, 9 s) were kept.
    engine::TrimMap map{{{0, 300}, {600, 900}}, 900, 100};
    struct Case {
        std::int64_t trimmed;
        std::int64_t recording;
    };
    const Case cases[] = {
        {0, 0},      {299, 299}, {300, 600},  // the end of a span is the start of the next
        {450, 750},  {599, 899}, {600, 900},  // beyond the trimmed audio: the end of the last span
        {5000, 900}, {-20, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::map_trimmed_position(map, c.trimmed), c.recording) << c.trimmed;

    // Times are in centiseconds and spans in samples, so the rate matters: 150 cs is 24000
    // samples, 8000 past the first span, which is sample 88000 of the recording, or 550 cs.
    engine::TrimMap at_16k{{{0, 16000}, {80000, 96000}}, 96000, 16000};
    EXPECT_EQ(engine::map_trimmed_position(at_16k, 150), 550);
    // At one sample a second, 1500 cs is 15 samples: 10 fill the first span and 5 reach sample 25,
    // which is 2500 cs.
    engine::TrimMap no_rate{{{0, 10}, {20, 30}}, 30, 0};
    EXPECT_EQ(engine::map_trimmed_position(no_rate, 1500), 2500);  // a rate of 0 counts as 1
    // Without spans there is nothing to map onto, so the time comes back unchanged.
    engine::TrimMap nothing_kept{{}, 100, 100};
    EXPECT_EQ(engine::map_trimmed_position(nothing_kept, 42), 42);
}

// Appends the low `bytes` bytes of the value, lowest first, as RIFF fields require whatever the
// byte order of the host. 16000 (0x3E80) in four bytes becomes 80 3E 00 00.
void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 16-bit PCM WAV of the given samples per channel (interleaved).
std::string wav16(const std::vector<std::int16_t>& samples, std::uint32_t rate,
                  std::uint16_t channels) {
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk's header make 36, plus two bytes a sample.
    put(out, static_cast<std::uint32_t>(36 + 2 * samples.size()), 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    // Bytes per second, then bytes per frame across the channels; both must agree with the rate,
    // channel count and 16-bit width written beside them.
    put(out, rate * channels * 2, 4);
    put(out, channels * 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, static_cast<std::uint32_t>(2 * samples.size()), 4);
    for (auto s : samples)
        put(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

// A tone of `frames` 30 ms frames at 16 kHz, then silence, then the tone.
std::vector<std::int16_t> tone_silence_tone(std::size_t tone_frames, std::size_t quiet_frames) {
    std::vector<std::int16_t> out;
    // The phase starts again at zero on each call, so both tones hold identical samples. 480
    // samples are 30 ms at 16 kHz.
    auto tone = [&] {
        for (std::size_t i = 0; i < tone_frames * 480; ++i)
            out.push_back(static_cast<std::int16_t>(8000 * std::sin(0.1 * static_cast<double>(i))));
    };
    tone();
    out.insert(out.end(), quiet_frames * 480, 0);
    tone();
    return out;
}

// GoogleTest builds a new fixture for every test, so the tests get separate folders and can reuse
// file names.
class TrimSilence : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path file = tmp_ / name;
        testing_support::write_file(file, bytes);
        return file;
    }
    testing_support::TempDir tmp_;
};

TEST_F(TrimSilence, CutsALongSilenceAndWritesTheRestAsFloats) {
    // 34 + 134 + 34 makes 202 frames, quiet from frame 34 up to 168. Ten frames stay at both
    // edges, so the cut runs from 44 to 158 and 88 frames remain.
    fs::path wav = write("dictation.wav", wav16(tone_silence_tone(34, 134), 16000, 1));
    auto outcome = engine::trim_silence(wav);
    ASSERT_TRUE(outcome.map);
    EXPECT_EQ(outcome.map->kept, (std::vector<SampleSpan>{{0, 44 * 480}, {158 * 480, 202 * 480}}));
    // This counts the samples of the recording, not those of the trimmed file, which holds 88 *
    // 480.
    EXPECT_EQ(outcome.map->total_samples, 202u * 480);
    EXPECT_EQ(outcome.map->sample_rate, 16000u);

    // The path is copied before remove() so that the check at the end still knows which file to
    // look for.
    fs::path trimmed = outcome.trimmed.path();
    auto audio = audio::read_wav_mono(trimmed);
    ASSERT_TRUE(audio.ok()) << audio.error().chain();
    EXPECT_EQ(audio->samples.size(), 88u * 480);
    EXPECT_EQ(audio->sample_rate, 16000u);
    EXPECT_NEAR(engine::wav_duration_secs(trimmed).value_or(0), 88 * 0.03, 1e-9);

    outcome.trimmed.remove();
    EXPECT_FALSE(fs::exists(trimmed));
}

// The scratch disk has room for the trimmed file's header but not its
// samples: the writer carries on past the refused write, and the short file
// is noticed, so the recording goes out untrimmed.
TEST_F(TrimSilence, ATrimmedFileTheDiskRefusedIsNeverSent) {
    // The 88 kept frames are 42240 samples, which exceed 64 KiB even at two bytes each, while a
    // header fits easily.
    testing_support::SmallTmpfs disk(64 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    testing_support::EnvGuard env;
    // Moves the cache folder onto the small disk, where the trimmed file is to be written. The
    // recording itself goes to the fixture's folder, so its own write is not affected by the
    // limit.
    env.set("XDG_CACHE_HOME", disk.path().string());
    fs::path wav = write("dictation.wav", wav16(tone_silence_tone(34, 134), 16000, 1));
    auto outcome = engine::trim_silence(wav);
    EXPECT_FALSE(outcome.map);
    EXPECT_TRUE(outcome.trimmed.path().empty());
}

TEST_F(TrimSilence, SendsTheRecordingAsItIsWhenThereIsNothingToCut) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first two inputs miss a limit by one: 49 quiet frames against 50, and 479 samples
    // against a frame of 480. The third starts like a WAV but cannot be parsed, which must end in
    // the same untrimmed result and not in a failure.
    const Case cases[] = {
        {"short silence", wav16(tone_silence_tone(34, 49), 16000, 1)},
        {"shorter than a frame", wav16(std::vector<std::int16_t>(479, 0), 16000, 1)},
        {"not a WAV", "RIFF but not really"},
    };
    for (const auto& c : cases) {
        auto outcome = engine::trim_silence(write("input.wav", c.bytes));
        EXPECT_FALSE(outcome.map) << c.name;
        EXPECT_TRUE(outcome.trimmed.path().empty()) << c.name;
    }
}

TEST_F(TrimSilence, WavDurationFromTheHeader) {
    // 24000 samples at 16 kHz last 1.5 s. In the stereo file, 88201 samples make 44100 whole
    // frames and one left over, so exactly 1.0 s.
    EXPECT_NEAR(*engine::wav_duration_secs(
                    write("mono.wav", wav16(std::vector<std::int16_t>(24000), 16000, 1))),
                1.5, 1e-12);
    // Frames of two channels; a half frame at the end does not count.
    EXPECT_NEAR(*engine::wav_duration_secs(
                    write("stereo.wav", wav16(std::vector<std::int16_t>(88201), 44100, 2))),
                1.0, 1e-12);
    // A rate of zero would mean dividing by zero, so it yields no duration, as do an unreadable
    // header and an absent file.
    EXPECT_EQ(engine::wav_duration_secs(write("zero-rate.wav", wav16({1, 2}, 0, 1))), std::nullopt);
    EXPECT_EQ(engine::wav_duration_secs(write("junk.wav", "junk")), std::nullopt);
    EXPECT_EQ(engine::wav_duration_secs(tmp_ / "absent.wav"), std::nullopt);
}

TEST_F(TrimSilence, TheWarmUpWavIsOneQuietSecond) {
    fs::path wav = tmp_ / "warmup.wav";
    ASSERT_TRUE(engine::write_warmup_wav(wav).ok());
    auto audio = audio::read_wav_mono(wav);
    ASSERT_TRUE(audio.ok());
    EXPECT_EQ(audio->samples.size(), 16000u);
    EXPECT_EQ(audio->sample_rate, 16000u);
    // The peak is bounded on both sides: the signal must be quiet, yet not plain digital silence.
    float loudest = 0;
    for (float s : audio->samples)
        loudest = std::max(loudest, std::abs(s));
    EXPECT_GT(loudest, 0.05f);
    EXPECT_LT(loudest, 0.07f);

    // The missing parent folder is not created; the failure comes back as an error value whose
    // message names the step.
    auto refused = engine::write_warmup_wav(tmp_ / "no-such-folder" / "warmup.wav");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(
        std::string(refused.error().message()).starts_with("failed to create warm-up wav at "));
}

}  // namespace
