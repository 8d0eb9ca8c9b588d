// A recording's audio kept for the user: a copy in the export folder's
// "Recordings", named as the caller says, never replacing a file that is
// there. Every copy is made under a hidden temporary name in the
// destination folder, flushed, then named: a kill at any instant leaves no
// cut file under a user's name.
#pragma once

#include "capture/recording_journal.h"
#include "core/error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace capture {

// A copy under a name of the caller's ("<stem>.wav", or "<stem> (2).wav"
// and so on when that is taken); the new copy's path.
core::Result<std::filesystem::path> keep_recording_as(const std::filesystem::path& wav_path,
                                                      const std::string& stem);

// The recording itself moved into Recordings under a free name from `stem`:
// renamed when the two share a file system, else copied whole and then
// removed. A kill at any instant leaves it whole under one name at least.
core::Result<std::filesystem::path> move_recording_as(const std::filesystem::path& wav_path,
                                                      const std::string& stem);

// Where a recording is kept when Recordings cannot take it: the app data
// folder's own "Recordings" (0700, the file 0600), which nothing cleans up.
// A second link to the file when the two share a file system (no room
// needed), a copy otherwise.
core::Result<std::filesystem::path> keep_recording_in_data_folder_as(
    const std::filesystem::path& wav_path, const std::string& stem);
// Whether `kept` is in that folder: Recordings could not take it.
bool kept_in_data_folder(const std::filesystem::path& kept);

// Once `kept` holds the audio, `scratch`, a second name of the same file a
// page may still read (its polish), becomes a symbolic link to it: the page
// reads the same audio there, and the audio has one name, the kept one, so
// that a user who deletes it frees it. Nothing for any other file.
void leave_pointer_to_kept(const std::filesystem::path& scratch, const std::filesystem::path& kept);

// Keeps `source` (mixed with `mixed_with`, a meeting's second channel, when
// given) for the user in Recordings, or in the data folder's when Recordings
// cannot take it (nor name a copy), telling `note` each step before it acts,
// with `step` saying where it stands: the destination chosen (a hidden
// temporary name and a free final name in one folder), the bytes whole and
// flushed under the temporary name (the mix, else a second link to `source`
// where the folders share a file system, else a copy). The copy is named
// without ever replacing a file: a rename that replaces nothing, or where
// the file system has none, a second name and then the first goes.
// Called again with the step a death left, it repeats nothing: a copy made
// whole is named, one named is found, a temporary cut short goes. The
// source stays (the caller removes it once the kept copy is noted).
core::Result<std::filesystem::path> keep_recording_noted(
    const std::filesystem::path& source, const std::string& stem, std::optional<KeepingStep>& step,
    const std::function<void()>& note,
    const std::optional<std::filesystem::path>& mixed_with = std::nullopt);

}  // namespace capture
