// The voice-activity detector's forward pass on real speech: against an
// independent NumPy implementation (tools/silero_vad_reference.py), the speech
// it finds in a known recording, and how its state carries over and resets.
#include "capture/silero_vad.h"
#include "audio/resampler.h"
#include "audio/wav_read.h"
#include "capture/shipped_model.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using capture::silero::kFrameSamples;
using capture::silero::SileroModel;
using capture::silero::SileroVad;
using Frame = std::vector<float>;

using capture_testing::kShippedModel;
// Turns a frame index into seconds in speech_runs, so it has to agree with kFrameSamples at 16
// kHz: 0.032 s x 16000 = 512 samples.
constexpr double kFrameSeconds = 0.032;

// Loads the model and cuts the recording into frames once for the whole suite. The tests share one
// const model and build their own SileroVad on it, so no detector state passes from test to test.
class SileroVadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto loaded = capture::silero::load_model(kShippedModel, capture::silero::kModelSha256);
        ASSERT_TRUE(loaded) << loaded.error().chain();
        model_ = std::make_shared<const SileroModel>(std::move(loaded).value());

        // The recording as the live pipeline sees it: resampled to 16 kHz and
        // cut into whole frames. Also from 48 kHz, as a typical device delivers it.
        const fs::path recording = testing_support::test_data_dir() / "jfk.wav";
        speech_ = frames_of(recording);
        testing_support::TempDir dir;
        const fs::path upsampled = dir / "jfk-48k.wav";
        // Writing 32-bit floats keeps the upsampled signal from being rounded to integers before
        // it is brought back to 16 kHz.
        auto sox =
            testing_support::run_child({"/usr/bin/sox", recording.string(), "-r", "48000", "-e",
                                        "floating-point", "-b", "32", upsampled.string()},
                                       "");
        ASSERT_EQ(sox.exit_code, 0) << sox.err;
        speech_from_48k_ = frames_of(upsampled);
    }

    static std::vector<Frame> frames_of(const fs::path& wav) {
        auto audio = audio::read_wav_mono(wav);
        // ASSERT_ macros work only in functions returning void, so the failure is recorded here
        // and an empty result makes SetUp stop the tests.
        EXPECT_TRUE(audio) << audio.error().chain();
        if (!audio)
            return {};
        audio::Resampler resampler(audio->sample_rate);
        const std::vector<float> samples = resampler.push(audio->samples);
        std::vector<Frame> frames;
        // A tail shorter than a frame is dropped: 1300 samples give two frames of 512 and lose
        // 276. Adding on the left avoids the unsigned wrap-around that subtracting from a short
        // size() would cause.
        for (std::size_t at = 0; at + kFrameSamples <= samples.size(); at += kFrameSamples)
            frames.emplace_back(samples.begin() + at, samples.begin() + at + kFrameSamples);
        return frames;
    }

    // An ASSERT in SetUpTestSuite leaves only that function, so the shared data may be missing
    // here. With no frames, a test that compares two runs would compare empty vectors and pass.
    void SetUp() override {
        ASSERT_TRUE(model_);
        ASSERT_FALSE(speech_.empty());
        ASSERT_FALSE(speech_from_48k_.empty());
    }

    static void TearDownTestSuite() {
        model_.reset();
        speech_.clear();
        speech_from_48k_.clear();
    }

    // Feeds the frames in order and does not reset the detector before or after. A second call
    // therefore continues from the state the first one left, which the reset test relies on.
    static std::vector<float> probabilities(SileroVad& vad, const std::vector<Frame>& frames) {
        std::vector<float> out;
        for (const Frame& frame : frames)
            out.push_back(vad.process(frame));
        return out;
    }

    static std::shared_ptr<const SileroModel> model_;
    static std::vector<Frame> speech_;
    static std::vector<Frame> speech_from_48k_;
};

std::shared_ptr<const SileroModel> SileroVadTest::model_;
std::vector<Frame> SileroVadTest::speech_;
std::vector<Frame> SileroVadTest::speech_from_48k_;

// Hands the script the same whole frames as raw floats without a header, then compares its printed
// probabilities with the detector's, one per frame.
TEST_F(SileroVadTest, AgreesWithTheNumpyReference) {
    testing_support::TempDir dir;
    std::string raw;
    for (const Frame& frame : speech_)
        raw.append(reinterpret_cast<const char*>(frame.data()), frame.size() * sizeof(float));
    testing_support::write_file(dir / "speech.f32", raw);
    testing_support::ChildResult reference = testing_support::run_child(
        {ORVEL_PYTHON, (testing_support::source_dir() / "tools/silero_vad_reference.py").string(),
         kShippedModel.string(), (dir / "speech.f32").string()},
        "");
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    std::vector<double> expected;
    std::istringstream lines(reference.out);
    for (double p; lines >> p;)
        expected.push_back(p);

    SileroVad vad(model_);
    const std::vector<float> got = probabilities(vad, speech_);
    // Reading stops at the first word that is not a number, so broken output shows up here as a
    // wrong count, before the loop indexes both vectors.
    ASSERT_EQ(got.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::abs(got[i] - expected[i]));
        EXPECT_NEAR(got[i], expected[i], 1e-6) << "frame " << i;
    }
    // Scientific notation keeps a tiny difference readable; std::to_string would turn 1e-7 into
    // 0.000000.
    std::ostringstream figure;
    figure << std::scientific << worst;
    RecordProperty("largest_difference", figure.str());
}

struct SpeechRun {
    double start, end;
};

// Speech runs at a threshold of 0.5, bridging gaps under 0.3 s and dropping
// runs under 0.25 s.
std::vector<SpeechRun> speech_runs(const std::vector<float>& p) {
    std::vector<SpeechRun> runs;
    for (std::size_t i = 0; i < p.size();) {
        if (p[i] < 0.5f) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < p.size() && p[end] >= 0.5f)
            ++end;
        SpeechRun run{i * kFrameSeconds, end * kFrameSeconds};
        // A run ending at frame 20 (0.64 s) is extended by one starting at frame 29 (0.928 s, a
        // gap of 0.288 s), but not by one starting at frame 30 (a gap of 0.32 s).
        if (!runs.empty() && run.start - runs.back().end < 0.3) {
            runs.back().end = run.end;
        } else {
            runs.push_back(run);
        }
        i = end;
    }
    // Short runs are dropped only after bridging, so that fragments close together can first add
    // up to a long one. Alone, 7 frames (0.224 s) are dropped and 8 (0.256 s) are kept.
    std::erase_if(runs, [](const SpeechRun& r) { return r.end - r.start < 0.25; });
    return runs;
}

TEST_F(SileroVadTest, FindsTheSpeechOfARecording) {
    // "And so my fellow Americans" / "ask not" / "what your country can do
    // for you" / "ask what you can do for your country".
    const SpeechRun words[] = {{0.35, 2.2}, {3.3, 4.4}, {5.4, 7.6}, {8.2, 10.55}};
    for (const auto* frames : {&speech_, &speech_from_48k_}) {
        const char* source = frames == &speech_ ? "16 kHz" : "48 kHz";
        SileroVad vad(model_);
        const std::vector<SpeechRun> runs = speech_runs(probabilities(vad, *frames));
        // Fatal, because the loop below uses the index of a found run to read words.
        ASSERT_EQ(runs.size(), std::size(words)) << source;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_NEAR(runs[i].start, words[i].start, 0.15) << source << " run " << i;
            EXPECT_NEAR(runs[i].end, words[i].end, 0.15) << source << " run " << i;
        }
    }
}

TEST_F(SileroVadTest, SilenceIsNotSpeech) {
    SileroVad vad(model_);
    const Frame zeros(kFrameSamples, 0.0f);
    for (int i = 0; i < 20; ++i)
        EXPECT_LT(vad.process(zeros), 0.05f) << "frame " << i;
    // A short frame is completed with zeros.
    SileroVad fresh(model_), padded(model_);
    // Frame 40 starts at 1.28 s, inside the first stretch of speech, so the 100 samples are not
    // near silence. Two new detectors are needed, since a used one would bring its state into the
    // comparison.
    EXPECT_EQ(fresh.process(std::span(speech_[40]).first(100)), padded.process([&] {
        Frame f(kFrameSamples, 0.0f);
        std::copy_n(speech_[40].begin(), 100, f.begin());
        return f;
    }()));
}

TEST_F(SileroVadTest, StateCarriesOverUntilReset) {
    SileroVad vad(model_);
    const std::vector<float> first = probabilities(vad, speech_);
    // Without reset the LSTM state and the context of the first pass remain.
    const std::vector<float> again = probabilities(vad, speech_);
    EXPECT_NE(first, again);
    // After reset every frame gives exactly what a fresh detector gives.
    vad.reset();
    EXPECT_EQ(probabilities(vad, speech_), first);
}

TEST_F(SileroVadTest, DetectorsSharingOneModelKeepTheirOwnState) {
    // The same frames in reverse order give a second stream that differs from the first but has
    // the same length, so one index serves both in the interleaved loop.
    const std::vector<Frame> other(speech_.rbegin(), speech_.rend());
    SileroVad alone_a(model_), alone_b(model_);
    const std::vector<float> a = probabilities(alone_a, speech_);
    const std::vector<float> b = probabilities(alone_b, other);

    SileroVad mixed_a(model_), mixed_b(model_);
    std::vector<float> got_a, got_b;
    for (std::size_t i = 0; i < speech_.size(); ++i) {
        got_a.push_back(mixed_a.process(speech_[i]));
        got_b.push_back(mixed_b.process(other[i]));
    }
    EXPECT_EQ(got_a, a);
    EXPECT_EQ(got_b, b);
}

TEST(SileroDot, AddsEveryElement) {
    // Small integers: every partial sum is exact, whatever the order.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 129u, 256u}) {
        std::vector<float> a(n), b(n);
        std::iota(a.begin(), a.end(), 1.0f);
        std::fill(b.begin(), b.end(), 2.0f);
        // Twice the sum of 1 to n is n * (n + 1), so 17 elements give 306. The largest result,
        // 65792 for 256 elements, is far below 2^24, up to which a float holds every integer.
        EXPECT_EQ(capture::silero::dot(a, b), static_cast<float>(n * (n + 1))) << n;
    }
}

TEST(SileroDot, RowsAndVectorsTakenTogetherGiveEachPairsOwnProduct) {
    // Values whose sums round: any change in the order of additions shows.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::size_t length : {7u, 64u, 128u, 129u, 256u}) {
        for (std::size_t count : {1u, 3u, 4u, 5u, 258u}) {
            for (std::size_t vectors : {1u, 2u, 3u, 4u, 5u, 9u}) {
                std::vector<float> rows(count * length), xs(vectors * length);
                std::vector<float> out(vectors * count);
                for (float& v : rows)
                    v = value(rng);
                for (float& v : xs)
                    v = value(rng);
                std::vector<const float*> starts;
                for (std::size_t c = 0; c < vectors; ++c)
                    starts.push_back(xs.data() + c * length);
                capture::silero::dot_rows(rows.data(), count, starts, length, out.data());
                for (std::size_t c = 0; c < vectors; ++c) {
                    for (std::size_t r = 0; r < count; ++r) {
                        // Results are grouped by vector: with 3 rows, row 2 of vector 1 is at 1 *
                        // 3 + 2 = 5. The comparison is exact, so dot_rows has to round just as dot
                        // does for each pair.
                        EXPECT_EQ(out[c * count + r],
                                  capture::silero::dot({rows.data() + r * length, length},
                                                       {starts[c], length}))
                            << length << " x " << count << ", row " << r << ", vector " << c;
                    }
                }
            }
        }
    }
}

}  // namespace
