// Start-up housekeeping: model files of an older layout moved into the models
// folder, temporary files of interrupted saves (in the data folder and the
// export folders) and daily logs of other days removed; and what earlier runs left in the scratch
// folders (scratch folders of other days, including those an earlier version kept in the runtime
// folder, and today's derived files and live-meeting journals), listed before
// anything of this run writes there and removed later, off the main thread,
// where the library is asked which of them it refers to.
// Raw recordings of interrupted captures are settled by capture, and files the
// library refers to are never removed. Problems are logged; none stops the
// start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace paths {
// Moves "ggml-<id>.bin" files from the top of the local data folder into the
// models folder.
void migrate_models();
}  // namespace paths

namespace housekeeping {

// What earlier runs left in the scratch folders.
struct ScratchLeftovers {
    // Files and folders to remove whole.
    std::vector<std::filesystem::path> entries;
    // Folders of other days, removed when nothing is left in them.
    std::vector<std::filesystem::path> stale_folders;
};

// The library's meetings' audio files; none when the library cannot say.
using ReferencedFiles = std::function<std::optional<std::vector<std::filesystem::path>>()>;

// Lists them by name, leaving out raw capture recordings; reads only the
// folders, so that it is quick enough to run before the window.
ScratchLeftovers list_scratch_leftovers();
// Removes what was listed, but nothing that is, or holds, one of the
// `referenced` files. Those are asked for only when there is something to
// remove; when they cannot be known, nothing is removed. Asks the library and
// looks at each of its files: run it off the main thread.
void remove_scratch_leftovers(const ScratchLeftovers& leftovers, const ReferencedFiles& referenced);

// The hidden temporary files (see core::is_replacement_temp_name) that saves
// cut off by a kill or a power loss left in the export folder's Recordings
// and Transcripts and in the mirror folder. Lists only, by name: call it
// before this run writes there, so that none of the listed is in use.
std::vector<std::filesystem::path> list_export_temporaries();
// Removes temporary files that interrupted saves left, flushed away.
void remove_left_temporaries(const std::vector<std::filesystem::path>& temporaries);

// Models, interrupted saves' temporary files, old logs.
void startup_cleanup();

}  // namespace housekeeping
