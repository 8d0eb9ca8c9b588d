#include "engine/wav_duration.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace engine {

namespace {

constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_bytes(std::ifstream& in, unsigned char* out, std::size_t n) {
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

}  // namespace

std::optional<double> wav_duration_secs(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    unsigned char riff[12];
    if (!in || !read_bytes(in, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool have_format = false;
    for (;;) {
        unsigned char chunk[8];
        if (!read_bytes(in, chunk, sizeof chunk))
            return std::nullopt;
        std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > 1024)
                return std::nullopt;
            std::vector<unsigned char> format(size + size % 2);
            if (!read_bytes(in, format.data(), format.size()))
                return std::nullopt;
            if (le16(format.data()) == kFormatExtensible && size < 40)
                return std::nullopt;
            channels = le16(format.data() + 2);
            rate = le32(format.data() + 4);
            bits = le16(format.data() + 14);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format || rate == 0 || channels == 0 || bits == 0)
                return std::nullopt;
            std::uint64_t bytes_per_sample = (bits + 7) / 8;
            std::uint64_t samples = size / bytes_per_sample;
            std::uint64_t frames = samples / channels;
            return static_cast<double>(frames) / static_cast<double>(rate);
        } else {
            in.seekg(static_cast<std::streamoff>(size) + size % 2, std::ios::cur);
            if (!in)
                return std::nullopt;
        }
    }
}

}  // namespace engine
