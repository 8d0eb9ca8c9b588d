// Decoding the WAV files the engine transcribes: RIFF/WAVE, 16 kHz, one
// channel, 16-bit integer or 32-bit float samples.
#pragma once

#include <string_view>
#include <vector>

namespace kesto {

inline constexpr int kSampleRate = 16000;

// The samples of `bytes` as floats in [-1, 1] (float samples are taken as
// they are; ones that are not finite become 0). Throws RequestError (415)
// naming what was found when the file is not such a WAV file.
std::vector<float> decode_wav(std::string_view bytes);

}  // namespace kesto
