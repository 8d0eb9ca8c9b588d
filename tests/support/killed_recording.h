// A recording as a killed recorder leaves it: a 16 kHz mono 16-bit WAV
// header whose sizes still say 0, then `frames` frames of samples and a
// stray byte of a frame cut short.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

inline std::string killed_recording(std::uint32_t frames = 1600) {
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(v >> (8 * i));
        return out;
    };
    std::string wav = "RIFF" + le(0, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                      le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(0, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        wav += le(i * 7, 2);
    return wav + "\x01";
}

}  // namespace testing_support
