// The format tags of a WAV file's format chunk.
#pragma once

#include <cstdint>

namespace audio::wav_format {

inline constexpr std::uint16_t kPcm = 1;
inline constexpr std::uint16_t kFloat = 3;
// The real tag is the sub-format's, in the chunk's extension.
inline constexpr std::uint16_t kExtensible = 0xFFFE;

}  // namespace audio::wav_format
