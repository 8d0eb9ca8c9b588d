// The speech gate: whether a recording holds speech, from signal energy
// alone. Audio is cut into 30 ms frames, each frame's level taken in dBFS,
// the noise floor estimated as the 10th percentile of the levels, and the
// frames clearly above it counted. Also the building blocks other passes
// reuse: WAV reading to mono, frame levels, the noise floor, and a quiet
// point to cut a buffer at.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <vector>

namespace capture::vad {

struct MonoAudio {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

struct SpeechGate {
    float peak_db;
    float floor_db;
    std::uint32_t speech_ms;
    std::uint32_t strong_ms;
    bool has_speech;
};

// What a WAV header declares: the last format chunk before the data chunk,
// and the data chunk's size.
struct WavHeader {
    std::uint16_t format_tag;  // the sub-format's tag for an extensible format
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
    std::uint16_t bits;
    std::uint64_t data_bytes;
};

// Reads a RIFF/WAVE header up to the data chunk and leaves `in` at its first
// byte. Fails when the file is not RIFF/WAVE, a format chunk is malformed
// (under 16 or over 1024 bytes, or an extensible one under 40), or there is no
// data chunk or it comes before the format chunk. The format itself is not
// checked.
core::Result<WavHeader> read_wav_header(std::istream& in);

// One sample of a WAV file as a float: `bytes` holds `container` bytes of a
// sample declared with `bits` bits. Integer layouts: 8 bits (unsigned), 16,
// 24 (in 3 or 4 bytes) and 32 bits; floats: 32 bits in 4 bytes. Any other
// layout gives none.
std::optional<float> read_scaled_sample(const unsigned char* bytes, std::size_t container,
                                        std::uint16_t bits, bool is_float);

// The file's samples, channels averaged per frame, and its rate. Samples that
// cannot be decoded are left out. Fails only when the file cannot be opened
// or its header parsed: "failed to open {} as WAV".
core::Result<MonoAudio> read_wav_mono(const std::filesystem::path& path);

// One level per whole frame (a shorter tail is ignored); minus infinity for
// digital silence. `frame_length` must not be 0.
std::vector<float> frame_levels_db(std::span<const float> samples, std::size_t frame_length);

// The 10th percentile of the levels; `levels` must not be empty.
float noise_floor(std::span<const float> levels);

SpeechGate speech_gate(std::span<const float> samples, std::uint32_t sample_rate);

// The stronger rule: speech, at least 500 ms of strong frames and a peak at
// least 18 dB over the floor (taken as at least -65 dBFS).
bool strong_speech(const SpeechGate& gate);

// A sample count at which the buffer can be cut in a quiet moment: the end of
// the last frame (from the 67th on) at or below the floor + 8 dB; none when
// there is no such frame.
std::optional<std::size_t> trailing_silence(std::span<const float> samples,
                                            std::size_t frame_length);

}  // namespace capture::vad
