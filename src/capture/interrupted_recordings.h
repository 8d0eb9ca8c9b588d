// The raw recordings that a capture cut short (the application killed or
// crashed while it recorded) left in the scratch folders. A meeting's words
// in them were never transcribed, so its recordings are always kept: their
// WAV header made to describe the audio they hold (a killed recorder never
// wrote it), then copied into the export folder's "Recordings" (0600), named
// by the time they were last written. A dictation's is removed, as a
// finished dictation's would be. One WARN line says which files went where.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace capture {

// The raw recordings in the scratch folders now: listed at start, before
// this run can record, so that settling them later never takes a recording
// of this run.
std::vector<std::filesystem::path> find_interrupted_recordings();

// Settles the listed recordings (a long copy: not on the main thread). Gives
// how many meeting recordings are now in "Recordings".
std::size_t settle_interrupted_recordings(const std::vector<std::filesystem::path>& raws);

// One raw recording: copied into "Recordings" when `keep`, then removed.
// Says what became of it ("<file> -> <copy>", "<file> removed", or why it
// stays where it is).
std::string settle_raw_recording(const std::filesystem::path& raw, bool keep);

}  // namespace capture
