/*
 * Walks the chunks of a RIFF file from byte 12, keeps the format it meets and turns the first data
 * chunk into floats, ignoring whatever follows it. The format chunk must come before the data,
 * because the sample layout decides how the data is read. Chunks of other kinds are skipped, and
 * the failures found here are thrown as a 415 through unsupported().
 */
#include "wav.h"

#include "request_error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace kesto {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

RequestError unsupported(const std::string& what) {
    return RequestError(415, "unsupported_audio",
                        what +
                            "; expected a 16 kHz mono WAV file of 16-bit PCM or 32-bit float "
                            "samples");
}

// Reads the low byte first, with no range check: at + 1 must lie within bytes. The casts keep
// bytes above 0x7F from being sign-extended, so E8 03 gives 1000.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(u16(bytes, at)) |
           (static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16);
}

struct Format {
    std::uint16_t tag = 0;  // PCM or float after unwrapping the extensible form
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
};

Format parse_format(std::string_view chunk) {
    // The fields read below end at byte 16; a longer chunk is accepted.
    if (chunk.size() < 16) {
        throw unsupported("the WAV format chunk is truncated");
    }
    Format format;
    format.tag = u16(chunk, 0);
    format.channels = u16(chunk, 2);
    format.sample_rate = u32(chunk, 4);
    format.bits = u16(chunk, 14);
    if (format.tag == kFormatExtensible) {
        // cbSize, valid bits, channel mask, then the sub-format GUID whose
        // first two bytes are the plain format tag.
        if (chunk.size() < 40) {
            throw unsupported("the WAV extensible format chunk is truncated");
        }
        // With the tag replaced, decode_wav() and describe() need not know which form the file
        // used.
        format.tag = u16(chunk, 24);
    }
    return format;
}

std::string describe(const Format& format) {
    std::string kind = format.tag == kFormatPcm ? "-bit PCM"
                       : format.tag == kFormatFloat
                           ? "-bit float"
                           : "-bit samples of format " + std::to_string(format.tag);
    return "got " + std::to_string(format.sample_rate) + " Hz, " + std::to_string(format.channels) +
           " channel(s), " + std::to_string(format.bits) + kind;
}

}  // namespace

std::vector<float> decode_wav(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        throw unsupported("the file is not a RIFF/WAVE file");
    }
    std::optional<Format> format;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::string_view id = bytes.substr(pos, 4);
        std::size_t size = u32(bytes, pos + 4);
        pos += 8;
        // The loop condition left room for the 8 header bytes, so pos is at most the size and this
        // cannot wrap.
        std::size_t available = bytes.size() - pos;
        if (id == "data") {
            if (!format) {
                throw unsupported("the WAV data chunk comes before its format chunk");
            }
            // A writer that streamed the file may leave the size unset
            // (0xFFFFFFFF) or too large: the data then runs to the end.
            std::string_view data = bytes.substr(pos, size > available ? available : size);
            bool pcm16 = format->tag == kFormatPcm && format->bits == 16;
            bool float32 = format->tag == kFormatFloat && format->bits == 32;
            if (format->channels != 1 || format->sample_rate != kSampleRate ||
                (!pcm16 && !float32)) {
                throw unsupported("unsupported WAV format: " + describe(*format));
            }
            std::vector<float> samples;
            if (pcm16) {
                // An odd last byte is dropped: 5 bytes give 2 samples.
                samples.resize(data.size() / 2);
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    // The value must become signed before the division: bytes 00 80 read as 32768
                    // but mean -32768, which gives -1.0. The highest value, 32767, stays just
                    // under 1.0.
                    auto value = static_cast<std::int16_t>(u16(data, 2 * i));
                    samples[i] = static_cast<float>(value) / 32768.0f;
                }
            } else {
                samples.resize(data.size() / 4);
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    std::uint32_t raw = u32(data, 4 * i);
                    float value;
                    // Takes the bits as a float; a cast would convert the integer's value instead.
                    std::memcpy(&value, &raw, sizeof value);
                    // Audio lies within [-1, 1]; values far outside it only
                    // slow decoding down and give nonsense.
                    samples[i] = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
                }
            }
            return samples;
        }
        // The data chunk alone may claim more bytes than there are; after another one cut short,
        // no further header could be found.
        if (size > available) {
            throw unsupported("the WAV file is truncated");
        }
        if (id == "fmt ") {
            format = parse_format(bytes.substr(pos, size));
        }
        // A 5-byte chunk moves pos by 6. When the padding byte is missing at the end of the file,
        // pos lands one past the end and the loop stops.
        pos += size + (size & 1);  // chunks are padded to an even size
    }
    throw unsupported("the WAV file has no data chunk");
}

}  // namespace kesto
