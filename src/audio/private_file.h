// Files that recordings and their journals are written to: always created new at a chosen name (never an
// existing file, never through a link), and positioned reads and writes that
// either move every byte or fail.
#pragma once

#include "core/error.h"
#include "platform/process/file_descriptor.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace audio {

using platform::process::FileDescriptor;

// Recordings and journals: mode 0600, opened for reading and writing.
inline constexpr mode_t kPrivateFileMode = 0600;
// Files handed to the user (the umask applies).
inline constexpr mode_t kUserFileMode = 0666;

core::Result<FileDescriptor> create_new_file(const std::filesystem::path& path, mode_t mode);

core::Result<void> write_all_at(int fd, const void* bytes, std::size_t length, off_t offset);
// Fails on a short read ("unexpected end of file").
core::Result<void> read_exact_at(int fd, void* bytes, std::size_t length, off_t offset);

// Copies `from` into a new file `to`; a partly written copy is removed.
core::Result<void> copy_to_new_file(const std::filesystem::path& from,
                                    const std::filesystem::path& to, mode_t mode);

}  // namespace audio
