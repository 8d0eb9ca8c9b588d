// Throughput of the live meeting's per-channel audio path on one core, as
// multiples of real time:
//   - the Silero voice-activity forward pass, frames per second against the
//     31.25 frames a second of live audio, beside whisper.cpp's own pass of
//     the same model over the same audio on one thread (runs alternating);
//   - the resampler to 16 kHz from the common device rates, pushed in 10 ms
//     blocks as the capture delivers them.
// Every time is the median of RUNS runs over 60 s of audio.
//
// usage: silero_bench [RUNS] [MODEL]   (defaults: 7, the model the build converts)
#include "audio/resampler.h"
#include "capture/silero_vad.h"
#include "median.h"
#include "support/beside_self.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 60.0;

using bench::median;

// Speech-like input: noise bursts over a low tone.
std::vector<float> test_audio(std::uint32_t rate) {
    std::mt19937 rng(rate);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> out(static_cast<std::size_t>(rate * kSeconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const bool burst = std::fmod(t, 1.5) < 0.8;
        out[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 180 * t)) + (burst ? noise(rng) : 0);
    }
    return out;
}

template <typename Body>
double median_seconds(int runs, Body body) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string model_path = argc > 2 ? argv[2] : ORVEL_VAD_MODEL;

    auto loaded = capture::silero::load_model(model_path, capture::silero::kModelSha256);
    if (!loaded) {
        std::fprintf(stderr, "silero_bench: %s\n", loaded.error().chain().c_str());
        return 1;
    }
    const auto model =
        std::make_shared<const capture::silero::SileroModel>(std::move(loaded).value());

    const std::vector<float> audio = test_audio(16000);
    const std::size_t frames = audio.size() / capture::silero::kFrameSamples;
    float checksum = 0;
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    whisper_vad_context_params whisper_params = whisper_vad_default_context_params();
    whisper_params.n_threads = 1;
    whisper_params.use_gpu = false;
    whisper_vad_context* whisper_vad =
        whisper_vad_init_from_file_with_params(model_path.c_str(), whisper_params);
    if (!whisper_vad) {
        std::fprintf(stderr, "silero_bench: whisper.cpp cannot load %s\n", model_path.c_str());
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(median_seconds(1, [&] {
            capture::silero::SileroVad vad(model);
            for (std::size_t f = 0; f < frames; ++f) {
                checksum += vad.process(std::span(audio).subspan(f * capture::silero::kFrameSamples,
                                                                 capture::silero::kFrameSamples));
            }
        }));
        theirs.push_back(median_seconds(1, [&] {
            whisper_vad_detect_speech(whisper_vad, audio.data(), static_cast<int>(audio.size()));
        }));
    }
    whisper_vad_free(whisper_vad);
    const double vad_seconds = median(ours);
    const double whisper_seconds = median(theirs);
    std::printf("%-28s %8.1f us/frame %10.0f frames/s %8.0f x real time\n", "silero forward pass",
                1e6 * vad_seconds / frames, frames / vad_seconds, kSeconds / vad_seconds);
    std::printf("%-28s %8.1f us/frame %10.0f frames/s %8.0f x real time\n",
                "whisper.cpp's own pass", 1e6 * whisper_seconds / frames, frames / whisper_seconds,
                kSeconds / whisper_seconds);
    std::printf("%-28s %8.3f (below 1: ours is faster)\n", "ours over whisper.cpp's",
                vad_seconds / whisper_seconds);

    for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u}) {
        const std::vector<float> input = test_audio(rate);
        const std::size_t block = rate / 100;
        const double seconds = median_seconds(runs, [&] {
            audio::Resampler resampler(rate);
            for (std::size_t at = 0; at < input.size(); at += block) {
                const auto out = resampler.push(
                    std::span(input).subspan(at, std::min(block, input.size() - at)));
                if (!out.empty())
                    checksum += out.back();
            }
        });
        const std::string name = "resampler " + std::to_string(rate) + " Hz";
        std::printf("%-28s %8.1f ns/input %10.0f Msamples/s %5.0f x real time\n", name.c_str(),
                    1e9 * seconds / input.size(), input.size() / seconds / 1e6, kSeconds / seconds);
    }
    std::printf("(checksum %g)\n", checksum);
    return 0;
}
