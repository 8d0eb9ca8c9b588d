// A meeting source as the engine takes it. The engine reads only WAV files of
// 16 kHz mono 16-bit PCM or 32-bit float samples; a meeting's kept recording
// may be its channels' two-channel mix or a capture at the device's rate.
#pragma once

#include "core/error.h"
#include "engine/scratch_file.h"

#include <filesystem>
#include <optional>

namespace meet {

// Whether the file is a WAV the engine takes as it is.
bool engine_takes_as_is(const std::filesystem::path& wav);

// Whether the WAV file holds two channels that differ: a meeting's kept
// recording whose channels are its microphone (the first) and the system
// audio (the second). A mix of both in each channel (as recordings were
// kept before), a one-channel file or one that cannot be read gives false.
// Blocking: reads the file up to the first frame whose channels differ.
bool channels_apart(const std::filesystem::path& wav);

// None to send (an empty scratch file) when the source goes as it is, or is
// missing (the pass skips it); otherwise the source normalised by ffmpeg into
// a scratch WAV, removed with the returned file; with `channel`, that channel
// of it alone (0 the first). Blocking. Errors: "ffmpeg binary not found",
// "cannot bring {} to 16 kHz mono for the engine: ...".
core::Result<engine::ScratchFile> engine_copy(const std::filesystem::path& source,
                                              std::optional<int> channel = std::nullopt);

}  // namespace meet
