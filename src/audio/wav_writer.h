// Writing recordings as RIFF/WAVE files: interleaved little-endian samples,
// integer PCM or IEEE float, buffered (at most a second of audio), the sizes
// filled in when finalised.
#pragma once

#include "audio/private_file.h"
#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audio {

struct WavSpec {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 16;
    bool is_float = false;

    std::uint16_t bytes_per_sample() const {
        return static_cast<std::uint16_t>(bits_per_sample / 8);
    }
    std::uint16_t block_align() const {
        return static_cast<std::uint16_t>(channels * bytes_per_sample());
    }
};

class WavWriter {
  public:
    // Creates the file (new, mode 0600) and writes its header. More than two
    // channels or more than 16 bits take the extensible format chunk.
    static core::Result<WavWriter> create(const std::filesystem::path& path, const WavSpec& spec);

    WavWriter(WavWriter&&) noexcept = default;
    WavWriter& operator=(WavWriter&&) noexcept = default;

    // Appends whole frames. A failed write to disk loses those samples only:
    // the file is cut back to the last whole write and recording goes on.
    // 8-bit samples are stored with WAV's unsigned offset.
    void write(std::span<const std::int8_t> samples);
    void write(std::span<const std::int16_t> samples);
    void write(std::span<const std::int32_t> samples);
    void write(std::span<const float> samples);

    // A second handle on the file, for flushing it to disk from another
    // thread while it is written.
    core::Result<FileDescriptor> flush_handle() const;

    // Writes what is buffered and the sizes into the header, and closes the
    // file; fails only when the header cannot be written. A size past 32 bits
    // is written as the largest 32-bit value.
    core::Result<void> finalize();

    // Offset of the data chunk's header.
    std::uint32_t data_chunk_offset() const { return data_chunk_offset_; }
    // Data bytes safely in the file (what the header says once finalised).
    std::uint64_t data_bytes() const { return data_bytes_; }
    // Why the first refused write failed; none while every write went in.
    const std::optional<std::string>& write_error() const { return write_error_; }

  private:
    WavWriter(FileDescriptor fd, WavSpec spec, std::uint32_t data_chunk_offset);

    template <typename T>
    void append(T value);
    void after_block();
    core::Result<void> flush();

    FileDescriptor fd_;
    WavSpec spec_;
    std::uint32_t data_chunk_offset_;
    std::uint64_t data_bytes_ = 0;  // data bytes safely in the file
    std::optional<std::string> write_error_;
    std::vector<unsigned char> buffer_;
    // Buffered bytes that are written out: at most a second of audio.
    std::size_t flush_bytes_;
};

}  // namespace audio
