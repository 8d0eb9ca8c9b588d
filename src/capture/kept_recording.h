// A meeting's audio kept for the user: a copy in the export folder's
// "Recordings", named "Meeting" and the local date and time, never replacing
// a file that is there.
#pragma once

#include "core/error.h"

#include <filesystem>

namespace capture {

// The new copy's path.
core::Result<std::filesystem::path> keep_recording(const std::filesystem::path& wav_path);

}  // namespace capture
