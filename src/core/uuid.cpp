/*
 * Makes random UUID text from the kernel's random bytes, and checks whether a text has that same
 * form.
 */
#include "core/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace core {

namespace {

// getrandom may give fewer bytes than asked, so the loop goes on from `got` until the buffer is
// full. A call interrupted by a signal (EINTR) is simply repeated.
void random_bytes(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = getrandom(out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // The kernel's generator is unavailable: fall back to a seeded engine.
            thread_local std::mt19937_64 rng{std::random_device{}()};
            for (; got < size; ++got)
                out[got] = static_cast<unsigned char>(rng());
        }
    }
}

}  // namespace

std::string uuid_v4() {
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    // The high digit of byte 6 becomes the version (0xff gives 0x4f), and the top two bits of byte
    // 8 become binary 10, the variant (0xff gives 0xbf).
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

}  // namespace core
