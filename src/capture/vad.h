// The speech gate: whether a recording holds speech, from signal energy
// alone. Audio is cut into 30 ms frames, each frame's level taken in dBFS,
// the noise floor estimated as the 10th percentile of the levels, and the
// frames clearly above it counted. Also a quiet point to cut a buffer at.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace capture::vad {

struct SpeechGate {
    float peak_db;
    float floor_db;
    std::uint32_t speech_ms;
    std::uint32_t strong_ms;
    bool has_speech;
};

SpeechGate speech_gate(std::span<const float> samples, std::uint32_t sample_rate);

// The gate of a WAV file's samples mixed down to mono: the figures
// speech_gate gives for the whole file read at once, computed a block at a
// time, so that a recording of hours takes little memory (its frame levels,
// 4 bytes per 30 ms). Fails as audio::read_wav_mono does.
core::Result<SpeechGate> speech_gate_of_wav(const std::filesystem::path& wav);

// The stronger rule: speech, at least 500 ms of strong frames and a peak at
// least 18 dB over the floor (taken as at least -65 dBFS).
bool strong_speech(const SpeechGate& gate);

// A sample count at which the buffer can be cut in a quiet moment: the end of
// the last frame (from the 67th on) at or below the floor + 8 dB; none when
// there is no such frame.
std::optional<std::size_t> trailing_silence(std::span<const float> samples,
                                            std::size_t frame_length);

}  // namespace capture::vad
