// Replacing, creating and removing files so that they survive a crash or a
// power loss: a file is written under a temporary name, flushed, renamed and
// its folder flushed, so its name never stands for a truncated file; a chosen
// free name is never an existing file or link; new folders and removals are
// flushed in the folders that hold them.
#pragma once

#include "core/error.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace core {

// Writes `content` to a new temporary file beside `target` (mode `mode`),
// flushes it to disk, renames it over `target` and flushes the folder. The
// target's folder is created when missing.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     mode_t mode);
// The same in two steps, for a caller that decides between them whether the
// replacement still goes ahead: the flushed temporary file written, then
// renamed over `target` with its folder flushed (or dropped).
Result<std::filesystem::path> write_replacement(const std::filesystem::path& target,
                                                std::string_view content, mode_t mode);
Result<void> commit_replacement(const std::filesystem::path& temp,
                                const std::filesystem::path& target);

// Whether `name` is one of the temporary files replace_file_atomically
// writes ("." + target name + "." + a UUID + ".tmp"); one found at start was
// left by a process killed mid-write.
bool is_replacement_temp_name(std::string_view name);
// The name of the file such a temporary was to replace; none for another name.
std::optional<std::string_view> replacement_target_name(std::string_view name);

// Writes `content` to a new temporary file beside `path`, flushes it, gives
// it the name `path` (never over an existing file or link) and flushes the
// folder. Fails with EEXIST's text when the name is taken. In a folder that
// can name it neither way (no rename that replaces nothing, no links: FUSE
// mounts), the file is created under `path` itself, exclusively, written and
// flushed: there a death before this returns may leave part of `content`
// under `path`, and only the caller's own note that it returned tells a
// whole file.
Result<void> create_file_durably(const std::filesystem::path& path, std::string_view content,
                                 mode_t mode);

// Creates `folder` and its missing parents, each new folder flushed in the
// one that holds it: a file flushed in it later is not lost with its folder.
Result<void> create_folders_durably(const std::filesystem::path& folder);

// Removes the files (missing ones are skipped), then flushes each folder that
// held one: once it returns, a power loss brings none of them back.
void remove_files_durably(const std::vector<std::filesystem::path>& files);

}  // namespace core
