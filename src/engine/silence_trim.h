// The silence pre-trim of a final pass: long quiet stretches are cut out of
// the recording before it goes to the engine, so that the engine decodes
// less audio, and the times the engine reports on the shortened audio are
// mapped back onto the recording's own timeline.
#pragma once

#include "engine/scratch_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace engine {

// Samples [start, end) of the untrimmed audio.
struct SampleSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t length() const { return end - start; }
    bool operator==(const SampleSpan&) const = default;
};

// How the trimmed audio lies in the recording.
struct TrimMap {
    std::vector<SampleSpan> kept;  // increasing, not overlapping
    std::size_t total_samples = 0;
    std::uint32_t sample_rate = 0;
};

// The spans to keep of `sample_count` samples cut into frames of
// `frame_length` with these levels: a quiet run of 50 frames or more (levels
// at most the noise floor + 8 dB) loses all but 10 frames on each side.
std::vector<SampleSpan> kept_spans(std::span<const float> levels, std::size_t frame_length,
                                   std::size_t sample_count);

// A position (centiseconds) in the trimmed audio as a position in the
// recording. Beyond the trimmed audio: the end of the last kept span.
std::int64_t map_trimmed_position(const TrimMap& map, std::int64_t position_cs);

// What to send: the recording itself, or a trimmed copy with its map.
struct TrimOutcome {
    ScratchFile trimmed;  // empty when nothing was cut
    std::shared_ptr<const TrimMap> map;
};

// Reads the WAV, and when long silences can be cut writes the kept audio to
// a new scratch WAV (mono 32-bit float at the same rate). A file that cannot
// be read or written is logged (WARN) and sent untrimmed. Blocking.
TrimOutcome trim_silence(const std::filesystem::path& wav);

}  // namespace engine
