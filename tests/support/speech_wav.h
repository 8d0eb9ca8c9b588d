// Test recordings of a given length made from a 16 kHz 16-bit mono sample:
// its samples repeated (or cut) to `seconds`, under the sample's own header.
#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace testing_support {

inline void write_speech_wav(const std::filesystem::path& sample,
                             const std::filesystem::path& target, double seconds) {
    auto le32 = [](const std::string& bytes, std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::string wav = read_file(sample);
    std::size_t at = 12;
    while (at + 8 <= wav.size() && wav.compare(at, 4, "data") != 0)
        at += 8 + le32(wav, at + 4);
    ASSERT_LE(at + 8, wav.size()) << "no data chunk in " << sample;
    std::string samples = wav.substr(at + 8, le32(wav, at + 4));
    std::size_t wanted = static_cast<std::size_t>(seconds * 16000) * 2;
    std::string data;
    while (data.size() < wanted)
        data += samples;
    data.resize(wanted);
    std::string out = wav.substr(0, at + 8) + data;
    std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    std::memcpy(out.data() + 4, &riff, 4);
    std::memcpy(out.data() + at + 4, &size, 4);
    write_file(target, out);
}

}  // namespace testing_support
