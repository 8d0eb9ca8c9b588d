#include "audio/wav_header_patch.h"

#include "audio/private_file.h"
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

namespace audio {

namespace {

constexpr const char* kWavHeaderPatchLog = "halvorn::audio";
constexpr std::uint64_t kLargest32 = 0xFFFFFFFFu;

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

core::Result<void> patch_oversized_wav_header(const std::filesystem::path& path,
                                              std::uint16_t block_align, std::uint64_t data_bytes) {
    int raw = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0)
        return core::AppError::from_errno().context("failed to reopen " + path.string());
    FileDescriptor fd(raw);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return core::AppError::from_errno();
    auto length = static_cast<std::uint64_t>(st.st_size);

    unsigned char head[12];
    auto read_head = read_exact_at(fd.get(), head, sizeof head, 0);
    if (!read_head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return core::AppError::format("{} is not a RIFF/WAVE file", path.string());
    }

    std::uint64_t p = 12;
    while (true) {
        unsigned char chunk[8];
        if (!read_exact_at(fd.get(), chunk, sizeof chunk, static_cast<off_t>(p))) {
            return core::AppError("no data chunk");
        }
        if (std::memcmp(chunk, "data", 4) == 0)
            break;
        std::uint32_t size = read_le32(chunk + 4);
        p += 8 + size + (size % 2);
    }

    if (length - 8 <= kLargest32)
        return core::Ok{};

    std::uint64_t room = kLargest32 - p;
    std::uint64_t capped = room - (block_align ? room % block_align : 0);
    auto riff = le32(static_cast<std::uint32_t>(capped + p));
    auto data = le32(static_cast<std::uint32_t>(capped));
    ORVEL_TRY_VOID(write_all_at(fd.get(), riff.data(), 4, 4));
    ORVEL_TRY_VOID(write_all_at(fd.get(), data.data(), 4, static_cast<off_t>(p + 4)));
    LOG_INFO(kWavHeaderPatchLog, "WAV outgrew its header ({} bytes); capped to whole frames: {}",
             data_bytes, path.string());
    return core::Ok{};
}

}  // namespace audio
