/*
 * Corrects the two size fields of a WAV file on disk, the RIFF size and the data chunk's size,
 * without touching its samples. Both patching functions walk the chunks to the data chunk and
 * overwrite the sizes; one acts only when the file is too long for 32 bits, the other on whatever
 * length it finds. wav_data_bytes_held does the same walk and count but writes nothing.
 */
#include "audio/wav_header_patch.h"

#include "audio/private_file.h"
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace audio {

namespace {

constexpr const char* kWavHeaderPatchLog = "halvorn::audio";
constexpr std::uint64_t kLargest32 = 0xFFFFFFFFu;

// The bytes are widened before shifting: a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
std::uint32_t read_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::array<unsigned char, 4> le32(std::uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

}  // namespace

bool wav_needs_header_patch(std::uint64_t data_bytes) {
    return data_bytes >= 0xFFFFFFBCu;
}

namespace {

// An open WAV file and where its header says what.
struct PatchableWav {
    FileDescriptor fd;
    std::uint64_t length = 0;
    // Offset of the data chunk's header ("data" and its size).
    std::uint64_t data_chunk = 0;
    // From the format chunk; 0 when it comes after the data or is short.
    std::uint16_t block_align = 0;
};

core::Result<PatchableWav> open_patchable_wav(const std::filesystem::path& path,
                                              int access = O_RDWR) {
    // A symbolic link as the last path component makes the open fail.
    int raw = ::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0)
        return core::AppError::from_errno().context("failed to reopen " + path.string());
    PatchableWav layout{FileDescriptor(raw)};
    const int fd = layout.fd.get();

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return core::AppError::from_errno();
    layout.length = static_cast<std::uint64_t>(st.st_size);

    unsigned char head[12];
    auto read_head = read_exact_at(fd, head, sizeof head, 0);
    if (!read_head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return core::AppError::format("{} is not a RIFF/WAVE file", path.string());
    }

    std::uint64_t p = 12;
    while (true) {
        unsigned char chunk[8];
        // Running off the end of the file shows up as a failed read, which ends a walk that met no
        // data chunk.
        if (!read_exact_at(fd, chunk, sizeof chunk, static_cast<off_t>(p))) {
            return core::AppError("no data chunk");
        }
        if (std::memcmp(chunk, "data", 4) == 0)
            break;
        std::uint32_t size = read_le32(chunk + 4);
        unsigned char format[14];
        // The frame size is the two bytes at offset 12 of the format chunk, so reading 14 is
        // enough. While block_align stays 0, data_bytes_held does not round to frames.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= sizeof format &&
            read_exact_at(fd, format, sizeof format, static_cast<off_t>(p + 8))) {
            layout.block_align = static_cast<std::uint16_t>(format[12] | format[13] << 8);
        }
        p += 8 + size + (size % 2);
    }
    layout.data_chunk = p;
    return layout;
}

// The bytes of whole frames after the data chunk's header, capped as a
// header can describe them.
std::uint64_t data_bytes_held(const PatchableWav& layout) {
    const std::uint64_t data_start = layout.data_chunk + 8;
    std::uint64_t data_bytes = layout.length > data_start ? layout.length - data_start : 0;
    // The RIFF size, data_bytes + data_chunk, must fit 32 bits too, so it sets the cap. With the
    // data chunk at 36, a length of 1047 and 4-byte frames, 1003 bytes follow the header and 1000
    // count.
    data_bytes = std::min(data_bytes, kLargest32 - layout.data_chunk);
    if (layout.block_align > 0)
        data_bytes -= data_bytes % layout.block_align;
    return data_bytes;
}

// Writes the RIFF size and the data chunk's size for `data_bytes` of data.
core::Result<void> write_sizes(const PatchableWav& layout, std::uint64_t data_bytes) {
    // The RIFF size leaves out the file's first 8 bytes, which cancel the 8 of the data chunk's
    // header.
    auto riff = le32(static_cast<std::uint32_t>(data_bytes + layout.data_chunk));
    auto data = le32(static_cast<std::uint32_t>(data_bytes));
    ORVEL_TRY_VOID(write_all_at(layout.fd.get(), riff.data(), 4, 4));
    return write_all_at(layout.fd.get(), data.data(), 4, static_cast<off_t>(layout.data_chunk + 4));
}

}  // namespace

core::Result<void> patch_oversized_wav_header(const std::filesystem::path& path,
                                              std::uint16_t block_align, std::uint64_t data_bytes) {
    auto layout = ORVEL_TRY(open_patchable_wav(path));
    // The length on disk decides, not data_bytes, which is only logged. The subtraction cannot
    // wrap, since the walk has read at least 20 bytes.
    if (layout.length - 8 <= kLargest32)
        return core::Ok{};

    std::uint64_t room = kLargest32 - layout.data_chunk;
    // The caller's block_align is used here, not the one in the file; 0 skips the rounding. With
    // the data chunk at 36 and 4-byte frames, room is 4294967259 and capped is 4294967256.
    std::uint64_t capped = room - (block_align ? room % block_align : 0);
    ORVEL_TRY_VOID(write_sizes(layout, capped));
    LOG_INFO(kWavHeaderPatchLog, "WAV outgrew its header ({} bytes); capped to whole frames: {}",
             data_bytes, path.string());
    return core::Ok{};
}

core::Result<std::uint64_t> patch_wav_header_to_length(const std::filesystem::path& path) {
    auto layout = ORVEL_TRY(open_patchable_wav(path).context("cannot patch " + path.string()));
    const std::uint64_t data_bytes = data_bytes_held(layout);
    ORVEL_TRY_VOID(write_sizes(layout, data_bytes).context("cannot patch " + path.string()));
    return data_bytes;
}

core::Result<std::uint64_t> wav_data_bytes_held(const std::filesystem::path& path) {
    auto layout = ORVEL_TRY(open_patchable_wav(path, O_RDONLY));
    return data_bytes_held(layout);
}

}  // namespace audio
