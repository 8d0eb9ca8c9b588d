#include "engine/wav_duration.h"
#include "audio/wav_read.h"


#include <cstdint>
#include <fstream>

namespace engine {

std::optional<double> wav_duration_secs(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    if (!in)
        return std::nullopt;
    auto header = audio::read_wav_header(in);
    if (!header || header->sample_rate == 0 || header->channels == 0 || header->bits == 0)
        return std::nullopt;
    std::uint64_t bytes_per_sample = (header->bits + 7) / 8;
    std::uint64_t samples = header->data_bytes / bytes_per_sample;
    std::uint64_t frames = samples / header->channels;
    return static_cast<double>(frames) / static_cast<double>(header->sample_rate);
}

}  // namespace engine
