// A meeting source as the engine takes it. The engine reads only WAV files of
// 16 kHz mono 16-bit PCM or 32-bit float samples; a meeting's kept recording
// may be its channels' two-channel mix or a capture at the device's rate.
#pragma once

#include "core/error.h"
#include "engine/scratch_file.h"

#include <filesystem>

namespace meet {

// Whether the file is a WAV the engine takes as it is.
bool engine_takes_as_is(const std::filesystem::path& wav);

// None to send (an empty scratch file) when the source goes as it is, or is
// missing (the pass skips it); otherwise the source normalised by ffmpeg into
// a scratch WAV, removed with the returned file. Blocking. Errors: "ffmpeg
// binary not found", "cannot bring {} to 16 kHz mono for the engine: ...".
core::Result<engine::ScratchFile> engine_copy(const std::filesystem::path& source);

}  // namespace meet
