// WAV decoding: the layouts the engine takes and the ones it refuses.
#include "wav.h"
#include "kesto_client.h"
#include "request_error.h"

#include <gtest/gtest.h>

#include <limits>

namespace kesto {
namespace {

using kesto_test::put16;
using kesto_test::put32;
using kesto_test::wav_file;

std::string pcm16(std::initializer_list<std::int16_t> values) {
    std::string data;
    for (std::int16_t value : values) {
        // The cast keeps the bit pattern: -32768 is written as 0x8000.
        put16(data, static_cast<std::uint16_t>(value));
    }
    return data;
}

std::string floats(std::initializer_list<float> values) {
    std::string data;
    for (float value : values) {
        std::uint32_t raw;
        // Copies the float's bits as they are; a cast would turn the value into a whole number,
        // and NaN and infinity could not be written at all.
        std::memcpy(&raw, &value, 4);
        put32(data, raw);
    }
    return data;
}

// The size field counts the body without its padding. An odd body is followed by one zero byte:
// "abc" has size 3 but takes up 4 bytes.
std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id;
    put32(out, static_cast<std::uint32_t>(body.size()));
    return out + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    // The RIFF size covers the "WAVE" mark, 4 bytes, and all chunks after it, but not the 8 bytes
    // before the mark.
    put32(out, static_cast<std::uint32_t>(4 + chunks.size()));
    return out + "WAVE" + chunks;
}

// Builds the 16-byte body of a mono 16 kHz format chunk. Bytes per second and bytes per frame
// follow from the bits: 16 bits give 32000 and 2.
std::string format_chunk(std::uint16_t tag, std::uint16_t bits) {
    std::string fmt;
    put16(fmt, tag);
    put16(fmt, 1);
    put32(fmt, 16000);
    put32(fmt, 16000 * bits / 8);
    put16(fmt, static_cast<std::uint16_t>(bits / 8));
    put16(fmt, bits);
    return fmt;
}

// WAVE_FORMAT_EXTENSIBLE around a plain format tag.
std::string extensible_chunk(std::uint16_t tag, std::uint16_t bits) {
    std::string fmt = format_chunk(0xFFFE, bits);
    // The 22 bytes are 2 for the valid bits, 4 for the mask and 16 for the subformat, which begins
    // with the plain tag.
    put16(fmt, 22);    // extension size
    put16(fmt, bits);  // valid bits
    put32(fmt, 4);     // channel mask
    put16(fmt, tag);
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return fmt;
}

struct Accepted {
    const char* what;
    std::string file;
    std::vector<float> samples;
};

// Samples are compared exactly. PCM values are divided by 32768, so -32768 gives -1 but 32767
// stays just below 1. Infinity becomes silence like NaN, while finite values outside the range are
// clamped to it.
TEST(KestoWav, DecodesSixteenBitAndFloatSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Accepted> cases = {
        {"16-bit PCM",
         wav_file(1, 1, 16000, 16, pcm16({0, 16384, -32768, 32767})),
         {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}},
        {"32-bit float", wav_file(3, 1, 16000, 32, floats({0.25f, -0.75f})), {0.25f, -0.75f}},
        {"float samples that are no numbers become silence",
         wav_file(3, 1, 16000, 32, floats({nan, inf, 0.5f})),
         {0.0f, 0.0f, 0.5f}},
        {"float samples far outside [-1, 1] are clamped",
         wav_file(3, 1, 16000, 32, floats({1e38f, -1e38f, 1.5f, -1.0f})),
         {1.0f, -1.0f, 1.0f, -1.0f}},
        {"extensible float",
         riff(chunk("fmt ", extensible_chunk(3, 32)) + chunk("data", floats({0.5f}))),
         {0.5f}},
        {"extensible PCM",
         riff(chunk("fmt ", extensible_chunk(1, 16)) + chunk("data", pcm16({16384}))),
         {0.5f}},
        {"other chunks, odd-sized, around the data",
         riff(chunk("LIST", "abc") + chunk("fmt ", format_chunk(1, 16)) + chunk("fact", "1234") +
              chunk("data", pcm16({-16384})) + chunk("junk", "x")),
         {-0.5f}},
        {"a data size left unset by a streaming writer",
         [] {
             std::string file = wav_file(1, 1, 16000, 16, pcm16({16384, 16384}));
             // Byte 40 is where the data size stands: 12 bytes of RIFF header, 8 of chunk header,
             // 16 of format and 4 for "data". The size now exceeds the file, and the decoder takes
             // the bytes that are there.
             file.replace(40, 4, "\xFF\xFF\xFF\xFF");
             return file;
         }(),
         {0.5f, 0.5f}},
        {"a half sample at the end is dropped",
         wav_file(1, 1, 16000, 16, pcm16({16384}) + "\x01"),
         {0.5f}},
        {"no samples", wav_file(1, 1, 16000, 16, ""), {}},
    };
    for (const Accepted& accepted : cases) {
        SCOPED_TRACE(accepted.what);
        EXPECT_EQ(decode_wav(accepted.file), accepted.samples);
    }
}

TEST(KestoWav, RefusesOtherFilesNamingWhatItFound) {
    const std::string data = pcm16({1, 2, 3, 4});
    // Each file is paired with a part of the message it must cause. Chunk order matters: data
    // ahead of the format is refused even though both are present.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not a RIFF/WAVE file"},
        {"RIFF\x04\x00\x00\x00WAVX", "not a RIFF/WAVE file"},
        {riff(chunk("data", data) + chunk("fmt ", format_chunk(1, 16))), "before its format"},
        {riff(chunk("fmt ", format_chunk(1, 16))), "no data chunk"},
        {riff(chunk("fmt ", "short") + chunk("data", data)), "truncated"},
        {riff(chunk("fmt ", format_chunk(1, 16))).substr(0, 20) + "\xFF\xFF\x00\x00", "truncated"},
        {wav_file(1, 1, 48000, 16, data), "48000 Hz, 1 channel(s), 16-bit PCM"},
        {wav_file(1, 2, 16000, 16, data), "16000 Hz, 2 channel(s)"},
        {wav_file(1, 1, 16000, 24, data), "24-bit PCM"},
        {wav_file(3, 1, 16000, 64, data), "64-bit float"},
        {wav_file(6, 1, 16000, 8, data), "format 6"},
    };
    for (const auto& [file, found] : cases) {
        SCOPED_TRACE(found);
        try {
            decode_wav(file);
            // Reached only when decode_wav did not throw, so a file wrongly accepted fails the
            // test.
            ADD_FAILURE() << "accepted";
        } catch (const RequestError& error) {
            // Status and code are the same for every refusal; the message tells them apart, and
            // also says what the engine does take.
            EXPECT_EQ(error.status(), 415);
            EXPECT_EQ(error.code(), "unsupported_audio");
            EXPECT_NE(std::string(error.what()).find(found), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("16 kHz mono"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kesto
