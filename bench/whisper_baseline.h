// What the engine benchmarks share: test WAV files made from a speech sample,
// and libwhisper called in this process as the baseline.
#pragma once

#include "wav.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `seconds` of the speech, repeated, as a 16-bit WAV file.
inline std::string repeated_wav(const std::vector<float>& speech, double seconds) {
    auto count = static_cast<std::size_t>(seconds * kesto::kSampleRate);
    std::string out = "RIFF";
    put(out, static_cast<std::uint32_t>(36 + 2 * count), 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, 1, 2);
    put(out, kesto::kSampleRate, 4);
    put(out, 2 * kesto::kSampleRate, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, static_cast<std::uint32_t>(2 * count), 4);
    for (std::size_t i = 0; i < count; ++i) {
        float sample = std::clamp(speech[i % speech.size()], -1.0f, 1.0f);
        put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample * 32767.0f)), 2);
    }
    return out;
}

// libwhisper in this process, called from this one thread.
class InProcess {
  public:
    InProcess(const std::string& model, int threads) : threads_(threads) {
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        context_ = whisper_init_from_file_with_params(model.c_str(), params);
        if (context_ == nullptr)
            throw std::runtime_error("cannot load " + model);
    }
    ~InProcess() { whisper_free(context_); }
    InProcess(const InProcess&) = delete;
    InProcess& operator=(const InProcess&) = delete;

    // Seconds to decode and transcribe one WAV file's bytes, greedy.
    double transcribe(const std::string& wav_bytes) { return run(wav_bytes, Clock::now()); }
    // The same for a WAV file, its reading included.
    double transcribe_file(const std::filesystem::path& wav) {
        Clock::time_point start = Clock::now();
        return run(read_file(wav), start);
    }

  private:
    double run(const std::string& wav_bytes, Clock::time_point start) {
        std::vector<float> samples = kesto::decode_wav(wav_bytes);
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.print_progress = false;
        params.n_threads = threads_;
        if (whisper_full(context_, params, samples.data(), static_cast<int>(samples.size())) != 0) {
            throw std::runtime_error("whisper_full failed");
        }
        return seconds_since(start);
    }

    whisper_context* context_;
    int threads_;
};

}  // namespace bench
