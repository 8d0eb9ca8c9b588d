/*
 * Writes a new WAV file whose header first carries zero sizes and is completed at the end. create
 * lays down the header; the write overloads turn samples into little-endian bytes in buffer_, and
 * once that holds flush_bytes_ it goes to disk at the offset data_bytes_ gives. finalize flushes
 * the rest, fills in both sizes and closes the file, so it must come last.
 */
#include "audio/wav_writer.h"

#include "audio/wav_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace audio {

namespace {

constexpr std::size_t kFlushBytes = 256 * 1024;
constexpr std::size_t kMinFlushBytes = 4096;
// The tail shared by the extensible sub-format identifiers.
constexpr std::array<unsigned char, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_text(std::vector<unsigned char>& out, const char* four) {
    out.insert(out.end(), four, four + 4);
}

std::vector<unsigned char> header_bytes(const WavSpec& spec) {
    bool extensible = spec.channels > 2 || spec.bits_per_sample > 16;
    std::uint16_t tag = extensible      ? wav_format::kExtensible
                        : spec.is_float ? wav_format::kFloat
                                        : wav_format::kPcm;
    std::vector<unsigned char> out;
    put_text(out, "RIFF");
    put32(out, 0);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    put32(out, extensible ? 40 : 16);
    put16(out, tag);
    put16(out, spec.channels);
    put32(out, spec.sample_rate);
    put32(out, spec.sample_rate * spec.block_align());
    put16(out, spec.block_align());
    put16(out, spec.bits_per_sample);
    if (extensible) {
        // The extension's 22 bytes are the valid bits, the channel mask and a 16-byte sub-format
        // identifier made of the tag and kGuidTail.
        put16(out, 22);
        put16(out, spec.bits_per_sample);
        // Mono is front centre, stereo is front left and right; 0 assigns no speakers.
        put32(out, spec.channels == 1 ? 0x4 : spec.channels == 2 ? 0x3 : 0);
        put16(out, spec.is_float ? wav_format::kFloat : wav_format::kPcm);
        out.insert(out.end(), kGuidTail.begin(), kGuidTail.end());
    }
    put_text(out, "data");
    put32(out, 0);
    return out;
}

// Without the limit, a size of 2^32 would be stored as 0.
std::uint32_t saturate32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
}

}  // namespace

// A rate of 96000 bytes a second flushes at 96000, while 384000 is held to 262144 and 2000 is
// raised to 4096.
WavWriter::WavWriter(FileDescriptor fd, WavSpec spec, std::uint32_t data_chunk_offset)
    : fd_(std::move(fd)),
      spec_(spec),
      data_chunk_offset_(data_chunk_offset),
      // A power loss costs what is buffered too: no more than a second.
      flush_bytes_(std::clamp<std::size_t>(std::size_t{spec.sample_rate} * spec.block_align(),
                                           kMinFlushBytes, kFlushBytes)) {}

core::Result<WavWriter> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec) {
    auto fd = ORVEL_TRY(create_new_file(path, kPrivateFileMode));
    auto header = header_bytes(spec);
    ORVEL_TRY_VOID(write_all_at(fd.get(), header.data(), header.size(), 0));
    // The data chunk's header is the last 8 bytes, so this is 36 for the plain header and 60 for
    // the extensible one.
    auto data_chunk = static_cast<std::uint32_t>(header.size() - 8);
    WavWriter writer(std::move(fd), spec, data_chunk);
    // The threshold is tested only after a whole block is in, so the extra room lets a block of up
    // to 64 KiB pass it without reallocation.
    writer.buffer_.reserve(writer.flush_bytes_ + 64 * 1024);
    return writer;
}

template <typename T>
void WavWriter::append(T value) {
    auto bits = std::bit_cast<std::array<unsigned char, sizeof(T)>>(value);
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bits.begin(), bits.end());
    buffer_.insert(buffer_.end(), bits.begin(), bits.end());
}

void WavWriter::write(std::span<const std::int8_t> samples) {
    // 8-bit WAV samples are unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    for (std::int8_t s : samples)
        buffer_.push_back(static_cast<unsigned char>(s + 128));
    after_block();
}

void WavWriter::write(std::span<const std::int16_t> samples) {
    for (std::int16_t s : samples)
        append(s);
    after_block();
}

void WavWriter::write(std::span<const std::int32_t> samples) {
    for (std::int32_t s : samples)
        append(s);
    after_block();
}

void WavWriter::write(std::span<const float> samples) {
    for (float s : samples)
        append(s);
    after_block();
}

void WavWriter::after_block() {
    // The result can be dropped here because flush keeps the first error in write_error_.
    if (buffer_.size() >= flush_bytes_)
        (void)flush();
}

core::Result<void> WavWriter::flush() {
    if (buffer_.empty())
        return core::Ok{};
    // data_bytes_ counts only what was written whole, so after a failure the next flush starts at
    // this same offset and leaves no gap.
    off_t at = static_cast<off_t>(data_chunk_offset_ + 8 + data_bytes_);
    auto written = write_all_at(fd_.get(), buffer_.data(), buffer_.size(), at);
    if (written) {
        data_bytes_ += buffer_.size();
    } else {
        // Whatever part got in is cut off again, so the file ends on a frame.
        (void)::ftruncate(fd_.get(), at);
        if (!write_error_)
            write_error_ = written.error().chain();
    }
    // Emptied on failure as well: the samples are lost, but the buffer does not pile up while
    // writes keep failing.
    buffer_.clear();
    return written;
}

core::Result<FileDescriptor> WavWriter::flush_handle() const {
    // The duplicate refers to the same open file and stays valid after finalize closes fd_.
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return core::AppError::from_errno().context("cannot open a second handle on a recording");
    return FileDescriptor(fd);
}

core::Result<void> WavWriter::finalize() {
    // Like any failed write, a failed last flush costs those samples only.
    (void)flush();
    std::uint64_t end = data_chunk_offset_ + 8 + data_bytes_;
    // Chunks are padded to an even length; the pad byte counts in the RIFF size but not in the
    // data size. With a 44-byte header and 1001 data bytes, end becomes 1046 and the sizes are
    // 1038 and 1001.
    if (data_bytes_ % 2 == 1) {
        unsigned char pad = 0;
        ORVEL_TRY_VOID(write_all_at(fd_.get(), &pad, 1, static_cast<off_t>(end)));
        ++end;
    }
    std::vector<unsigned char> riff_size;
    put32(riff_size, saturate32(end - 8));
    std::vector<unsigned char> data_size;
    put32(data_size, saturate32(data_bytes_));
    ORVEL_TRY_VOID(write_all_at(fd_.get(), riff_size.data(), 4, 4));
    ORVEL_TRY_VOID(write_all_at(fd_.get(), data_size.data(), 4, data_chunk_offset_ + 4));
    // Released first, so that the descriptor is closed only once and a failed close can be
    // reported.
    int fd = fd_.release();
    if (::close(fd) != 0)
        return core::AppError::from_errno();
    return core::Ok{};
}

}  // namespace audio
