// How much capture stop adds to its ffmpeg run. For a dictation of 10 s and
// one of 10 min (48 kHz stereo float, as the recorder writes a typical
// microphone), it times, side by side in one run:
//   - capture stop from a finished recorder to "capture:finished" (speech
//     gate, normalising, clean-up);
//   - a bare ffmpeg run of the same normalising command on the same file;
// and prints their ratio. Every time is the median of RUNS runs.
//
// Then the stop's peak memory for recordings of 10, 60 and 120 min: how far
// the peak resident size of a process that stops one recording rises above
// what it held before the stop (the ffmpeg runs are processes of their own).
// Each stop runs in a child forked for it, so that no stop inherits another's
// heap.
//
// usage: capture_stop_bench [RUNS]   (default 5)
//        capture_stop_bench memory   (the memory figures only)
#include "audio/wav_writer.h"
#include "bench_support.h"
#include "capture/capture_state.h"
#include "capture/capture_stop.h"
#include "capture/media.h"
#include "core/paths.h"
#include "median.h"
#include "platform/process/child.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;

using bench::checked;
using bench::ScratchFolder;

// Speech-like audio: bursts of a voiced tone with noise, pauses between.
void write_recording(const fs::path& path, double seconds) {
    auto writer = checked(audio::WavWriter::create(path, {2, kRate, 32, true}), "recording");
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> block(2 * kRate / 10);
    auto frames = static_cast<std::uint64_t>(seconds * kRate);
    for (std::uint64_t frame = 0; frame < frames;) {
        std::size_t count = std::min<std::uint64_t>(block.size() / 2, frames - frame);
        for (std::size_t i = 0; i < count; ++i, ++frame) {
            double t = static_cast<double>(frame) / kRate;
            bool voiced = std::fmod(t, 3.0) < 2.0;
            float voice = voiced
                              ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 180 * t) *
                                                          (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)))
                              : 0.0f;
            block[2 * i] = voice + noise(rng);
            block[2 * i + 1] = voice + noise(rng);
        }
        writer.write(std::span<const float>(block.data(), 2 * count));
    }
    checked(writer.finalize(), "finalising the recording");
}

// A running dictation whose recorder has already finished into `raw`.
void store_finished_capture(capture::CaptureState& state, const fs::path& raw) {
    auto [commands, command_receiver] = capture::make_channel<capture::recorder::RecorderCommand>();
    auto [results, result_receiver] = capture::make_channel<capture::recorder::RecorderResult>();
    std::uint64_t samples = (fs::file_size(raw) - 68) / 4;
    results.send({raw, samples, capture::CaptureSource::Microphone});
    capture::recorder::RecorderHandle handle;
    handle.commands = std::move(commands);
    handle.results = std::move(result_receiver);
    handle.thread = std::thread([] {});
    capture::ActiveCapture active;
    active.recorders.push_back(std::move(handle));
    active.started = Clock::now();
    active.level = std::make_shared<capture::LevelCell>();
    active.id = 1;
    *state.active.lock() = std::move(active);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::median;

struct Timing {
    double stop;
    double ffmpeg;
};

Timing measure(const fs::path& folder, double seconds, int runs) {
    fs::path original = folder / "original.wav";
    fs::remove(original);
    write_recording(original, seconds);
    fs::path ffmpeg = *paths::find_executable("ffmpeg");
    core::Runtime runtime(1, 1);
    core::App app(runtime, {});

    std::vector<double> stops, bare;
    for (int run = 0; run < runs; ++run) {
        fs::path raw = folder / "raw.wav";
        fs::copy_file(original, raw, fs::copy_options::overwrite_existing);
        capture::CaptureState state;
        store_finished_capture(state, raw);
        auto start = Clock::now();
        auto finished = checked(capture::stop_recording(app, state), "capture stop");
        stops.push_back(seconds_since(start));
        fs::remove(finished.wav_path);

        auto args =
            checked(capture::media::normalize_args(original, folder / "bare.wav"), "arguments");
        args.insert(args.begin(), {"-ignore_length", "1"});
        platform::process::Command command;
        command.program = ffmpeg;
        command.args = args;
        start = Clock::now();
        auto child = checked(platform::process::spawn(command), "ffmpeg");
        auto status = checked(child.wait(), "ffmpeg");
        bare.push_back(seconds_since(start));
        if (!status.success())
            throw std::runtime_error("ffmpeg failed: " + status.describe());
    }
    runtime.shutdown();
    return {median(stops), median(bare)};
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t status_bytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":"))
            return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
}

// In a forked child: stops a dictation recorded into a copy of `original` and
// writes how far the peak resident size rose, in bytes, to `out`.
[[noreturn]] void stop_and_report_peak(const fs::path& folder, const fs::path& original, int out) {
    std::uint64_t rise = 0;
    try {
        fs::path raw = folder / "raw.wav";
        fs::copy_file(original, raw, fs::copy_options::overwrite_existing);
        core::Runtime runtime(1, 1);
        core::App app(runtime, {});
        capture::CaptureState state;
        store_finished_capture(state, raw);
        const std::uint64_t before = status_bytes("VmRSS");
        // The peak starts again from what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        auto finished = checked(capture::stop_recording(app, state), "capture stop");
        rise = status_bytes("VmHWM") - before;
        fs::remove(finished.wav_path);
        runtime.shutdown();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "capture_stop_bench: %s\n", failure.what());
        std::_Exit(1);
    }
    if (::write(out, &rise, sizeof rise) != sizeof rise)
        std::_Exit(1);
    std::_Exit(0);
}

// The rise of the peak resident size over one stop of a recording of
// `seconds`. Called while this process runs one thread, so that it can fork.
std::uint64_t peak_memory_of_stop(const fs::path& folder, double seconds) {
    fs::path original = folder / "original.wav";
    fs::remove(original);
    write_recording(original, seconds);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipe_ends[0]);
        stop_and_report_peak(folder, original, pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    std::uint64_t rise = 0;
    auto got = ::read(pipe_ends[0], &rise, sizeof rise);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove(original);
    if (got != sizeof rise || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the stop's child failed");
    return rise;
}

void print_peak_memory(const fs::path& folder) {
    std::printf("capture stop's peak memory (48 kHz stereo float recording)\n");
    std::printf("%-10s %14s %14s\n", "recording", "file MB", "peak rise MB");
    for (int minutes : {10, 60, 120}) {
        const double seconds = minutes * 60.0;
        const double file_mb = seconds * kRate * 2 * 4 / 1e6;
        const std::uint64_t rise = peak_memory_of_stop(folder, seconds);
        std::printf("%3d min     %14.0f %14.1f\n", minutes, file_mb,
                    static_cast<double>(rise) / 1e6);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool memory_only = argc > 1 && std::string(argv[1]) == "memory";
    int runs = argc > 1 && !memory_only ? std::max(1, std::atoi(argv[1])) : 5;
    try {
        ScratchFolder folder("capture-bench");
        // Today's scratch folder of the bench run, not the user's.
        ::setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
        // First, while this process has one thread: each stop is forked.
        print_peak_memory(folder.path());
        if (memory_only)
            return 0;
        std::printf("capture stop vs a bare ffmpeg normalise (median of %d runs)\n", runs);
        std::printf("%-10s %10s %10s %8s\n", "recording", "stop s", "ffmpeg s", "ratio");
        for (double seconds : {10.0, 600.0}) {
            auto t = measure(folder.path(), seconds, runs);
            std::printf("%-10s %10.3f %10.3f %8.2f\n", seconds < 60 ? "10 s" : "10 min", t.stop,
                        t.ffmpeg, t.stop / t.ffmpeg);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "capture_stop_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
