// A meeting's audio kept for the user: a copy in the export folder's
// "Recordings", named "Meeting" and the local date and time, never replacing
// a file that is there.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>

namespace capture {

// The new copy's path.
core::Result<std::filesystem::path> keep_recording(const std::filesystem::path& wav_path);

// The same under a name of the caller's ("<stem>.wav", or "<stem> (2).wav" and
// so on when that is taken).
core::Result<std::filesystem::path> keep_recording_as(const std::filesystem::path& wav_path,
                                                      const std::string& stem);

// Where a recording is kept when Recordings cannot take it: the app data
// folder's own "Recordings" (0700, the file 0600), which nothing cleans up.
// A second link to the file when the two share a file system (no room
// needed), a copy otherwise.
core::Result<std::filesystem::path> keep_recording_in_data_folder(
    const std::filesystem::path& wav_path);

}  // namespace capture
