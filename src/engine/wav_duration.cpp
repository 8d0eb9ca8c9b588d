/*
 * Works out a recording's length from its header fields, limiting the claimed data size to the
 * bytes that follow the header.
 */
#include "engine/wav_duration.h"
#include "audio/wav_read.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace engine {

namespace {

constexpr double kLongestSecs = 365.0 * 24 * 3600;

}  // namespace

std::optional<double> wav_duration_secs(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::error_code size_error;
    const std::uint64_t file_size = std::filesystem::file_size(wav, size_error);
    if (!in || size_error)
        return std::nullopt;
    auto header = audio::read_wav_header(in);
    if (!header || header->sample_rate == 0 || header->channels == 0 || header->bits == 0)
        return std::nullopt;
    // The header reader must leave the stream at the first data byte, since this position is
    // subtracted from the file size.
    const std::streamoff data_start = in.tellg();
    if (data_start < 0)
        return std::nullopt;
    const auto at = static_cast<std::uint64_t>(data_start);
    const std::uint64_t in_file = file_size > at ? file_size - at : 0;
    const std::uint64_t data_bytes = std::min(header->data_bytes, in_file);
    // Rounds up to whole bytes, so 12 bits take 2. For 64000 bytes of 16-bit mono at 16000 Hz,
    // 64000 / 2 / 1 gives 32000 frames, or 2 seconds.
    const std::uint64_t bytes_per_sample = (header->bits + 7u) / 8u;
    const std::uint64_t frames = data_bytes / bytes_per_sample / header->channels;
    const double seconds = static_cast<double>(frames) / static_cast<double>(header->sample_rate);
    if (seconds > kLongestSecs)
        return std::nullopt;
    return seconds;
}

}  // namespace engine
