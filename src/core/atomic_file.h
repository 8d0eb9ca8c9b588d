// Replacing and creating files safely: a crash mid-write never leaves a
// truncated file, and a chosen free name is never an existing file or link.
#pragma once

#include "core/error.h"

#include <sys/types.h>

#include <filesystem>
#include <string_view>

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

// Creates `path` exclusively (never an existing file, never through a link)
// and writes `content`. Fails with EEXIST's text when the name is taken.
Result<void> create_file_exclusive(const std::filesystem::path& path, std::string_view content,
                                   mode_t mode);

}  // namespace core
