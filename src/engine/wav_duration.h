// The length of a WAV recording, from its header and the file's size.
#pragma once

#include <filesystem>
#include <optional>

namespace engine {

// Seconds of audio: whole sample frames of the data chunk over the sample
// rate, the data counted only as far as the file holds it (a header may claim
// up to 4 GiB of data a short file does not have). None when the header
// cannot be read, the rate, the channel count or the sample size is 0, or the
// length is more than a year: no recording is, and callers turn it into
// durations that would overflow.
std::optional<double> wav_duration_secs(const std::filesystem::path& wav);

}  // namespace engine
