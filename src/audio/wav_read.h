// Reading WAV files: the header up to the data chunk, single samples of the
// integer and float layouts, and files mixed down to mono, whole or block by
// block.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <span>
#include <vector>

namespace audio {

struct MonoAudio {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

// What a WAV header declares: the last format chunk before the data chunk,
// and the data chunk's size.
struct WavHeader {
    std::uint16_t format_tag;  // the sub-format's tag for an extensible format
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
    std::uint16_t bits;
    std::uint64_t data_bytes;
};

// Reads a RIFF/WAVE header up to the data chunk and leaves `in` at its first
// byte. Fails when the file is not RIFF/WAVE, a format chunk is malformed
// (under 16 or over 1024 bytes, or an extensible one under 40), or there is no
// data chunk or it comes before the format chunk. The format itself is not
// checked.
core::Result<WavHeader> read_wav_header(std::istream& in);

// One sample of a WAV file as a float: `bytes` holds `container` bytes of a
// sample declared with `bits` bits. Integer layouts: 8 bits (unsigned), 16,
// 24 (in 3 or 4 bytes) and 32 bits; floats: 32 bits in 4 bytes. Any other
// layout gives none.
std::optional<float> read_scaled_sample(const unsigned char* bytes, std::size_t container,
                                        std::uint16_t bits, bool is_float);

// A WAV file's samples mixed down to mono, read a block at a time, so that
// the memory it takes does not grow with the file.
class MonoWavReader {
  public:
    // Sample frames per block: the most one next() gives.
    static constexpr std::size_t kBlockFrames = 16384;

    // Reads the header and leaves the reader at the first sample. Fails only
    // when the file cannot be opened or its header parsed: "failed to open {}
    // as WAV".
    static core::Result<MonoWavReader> open(const std::filesystem::path& path);

    std::uint32_t sample_rate() const { return sample_rate_; }
    // Whole sample frames of the data, as far as the file holds it.
    std::uint64_t frame_count() const { return data_bytes_ / container_ / channels_; }

    // The next block of samples, valid until the next call; empty once the
    // data is over. The blocks joined are what read_wav_mono gives.
    std::span<const float> next();

  private:
    MonoWavReader() = default;

    std::ifstream in_;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 1;
    std::uint16_t bits_ = 0;
    std::size_t container_ = 1;  // bytes per sample
    bool is_float_ = false;
    std::uint64_t data_bytes_ = 0;
    std::uint64_t left_ = 0;  // data bytes not read yet
    bool over_ = false;
    // A frame whose channels span two blocks: their sum so far and how many.
    float sum_ = 0.0f;
    std::uint16_t in_group_ = 0;
    std::vector<unsigned char> bytes_;
    std::vector<float> block_;
};

// The file's samples, channels averaged per frame, and its rate. Samples that
// cannot be decoded are left out, and no more is read than the file holds,
// whatever the header claims. Fails only when the file cannot be opened or
// its header parsed: "failed to open {} as WAV".
core::Result<MonoAudio> read_wav_mono(const std::filesystem::path& path);

}  // namespace audio
