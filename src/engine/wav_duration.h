// The length of a WAV recording, from its header alone.
#pragma once

#include <filesystem>
#include <optional>

namespace engine {

// Seconds of audio: whole sample frames of the data chunk over the sample
// rate. None when the header cannot be read, or the rate or the channel
// count is 0.
std::optional<double> wav_duration_secs(const std::filesystem::path& wav);

}  // namespace engine
