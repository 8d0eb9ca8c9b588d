// Small builders and probes for the capture tests: WAV bytes laid out by
// hand, generated signals, ffprobe's view of a file, spoken test phrases.
#pragma once

#include "capture/recorder.h"
#include "core/json.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace capture_testing {

namespace fs = std::filesystem;

using testing_support::eventually;
using testing_support::kHangBound;

// A recorder that has ended; `result` is what it reported, none when it
// ended without a result.
inline capture::recorder::RecorderHandle ended_recorder(
    capture::CaptureSource source, std::optional<capture::recorder::RecorderResult> result) {
    using capture::recorder::RecorderCommand;
    using capture::recorder::RecorderResult;
    auto [commands, command_receiver] = capture::make_channel<RecorderCommand>();
    auto [results, result_receiver] = capture::make_channel<RecorderResult>();
    if (result)
        results.send(*result);
    capture::recorder::RecorderHandle handle;
    handle.source = source;
    handle.commands = std::move(commands);
    handle.results = std::move(result_receiver);
    handle.thread = std::thread([sender = std::move(results)] {});
    return handle;
}

inline void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

struct WavLayout {
    std::uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    std::uint16_t container = 2;   // bytes per sample
    std::uint16_t sub_format = 1;  // of an extensible file
};

// A RIFF/WAVE file with the given format and data bytes.
inline std::string wav_bytes(const WavLayout& layout, const std::string& data) {
    bool extensible = layout.tag == 0xFFFE;
    std::string fmt;
    put16(fmt, layout.tag);
    put16(fmt, layout.channels);
    put32(fmt, layout.rate);
    put32(fmt, layout.rate * layout.channels * layout.container);
    put16(fmt, static_cast<std::uint16_t>(layout.channels * layout.container));
    put16(fmt, layout.bits);
    if (extensible) {
        put16(fmt, 22);
        put16(fmt, layout.bits);
        put32(fmt, 0);
        put16(fmt, layout.sub_format);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string out = "RIFF";
    put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    out += "WAVE";
    out += "LIST";  // a chunk readers must skip
    put32(out, 4);
    out += "INFO";
    out += "fmt ";
    put32(out, static_cast<std::uint32_t>(fmt.size()));
    out += fmt;
    out += "data";
    put32(out, static_cast<std::uint32_t>(data.size()));
    out += data;
    return out;
}

inline std::string pcm16(const std::vector<std::int16_t>& samples) {
    std::string out;
    for (auto s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

// A sine of `amplitude` (linear) at `hz`.
inline std::vector<float> sine(std::uint32_t rate, double seconds, double hz, float amplitude) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    }
    return out;
}

// `seconds` of silence with a loud tone at `hz` for its second second: what
// the speech gate takes for speech (a tone that never stops is no speech).
inline std::vector<float> tone_between_silences(std::uint32_t rate, double seconds, double hz) {
    std::vector<float> out(rate, 0.0f);
    auto tone = sine(rate, 1.0, hz, 0.4f);
    out.insert(out.end(), tone.begin(), tone.end());
    out.resize(static_cast<std::size_t>(rate * seconds), 0.0f);
    return out;
}

// A 16-bit mono WAV of the samples.
inline std::string mono16_wav(std::uint32_t rate, const std::vector<float>& samples) {
    std::vector<std::int16_t> ints;
    for (float x : samples) {
        ints.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
    }
    return wav_bytes({1, 1, rate, 16, 2, 1}, pcm16(ints));
}

// ffprobe's first stream: codec_name, sample_rate (text), channels, duration
// (text), or null when ffprobe cannot read the file.
inline core::Json probe_stream(const fs::path& file) {
    auto result = testing_support::run_child(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries",
         "stream=codec_name,sample_rate,channels,duration,bits_per_sample", "-of", "json",
         file.string()},
        "");
    if (result.exit_code != 0)
        return nullptr;
    auto json = core::Json::parse(result.out, nullptr, false);
    if (!json.is_object() || !json.contains("streams") || json["streams"].empty())
        return nullptr;
    return json["streams"][0];
}

inline double probe_duration(const fs::path& file) {
    auto stream = probe_stream(file);
    return stream.is_null() ? -1.0 : std::stod(stream["duration"].get<std::string>());
}

// A spoken phrase as a WAV file (espeak-ng, 22.05 kHz mono).
inline fs::path spoken_phrase(const fs::path& folder, const std::string& name,
                              const std::string& text) {
    fs::path out = folder / (name + ".wav");
    auto result = testing_support::run_child(
        {"/usr/bin/espeak-ng", "-a", "180", "-w", out.string(), text}, "");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return out;
}

// How many threads of this process carry the name (pthread_setname_np's).
inline std::size_t threads_named(const std::string& name) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// A file-size limit for this process, making the disk refuse writes past it
// (the tests run as root, so permissions would not); undone at the end.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

}  // namespace capture_testing
