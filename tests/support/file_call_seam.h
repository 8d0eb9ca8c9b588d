// A seam on the calls of this process that name, unlink or flush files
// (rename, renameat2, link, unlink, remove, fsync, fdatasync): the test
// program's own definitions stand in for the C library's (for the library's
// callers too) and tell an observer before each call is made. Compiled into
// the test programs that use it; with no observer every call goes straight
// through.
#pragma once

#include <filesystem>
#include <functional>

namespace testing_support {

enum class FileCall { Rename, Link, Unlink, Flush };

// `path`: the file named, linked or unlinked (a rename's or link's new name
// for Rename and Link), or the flushed file or folder.
using FileCallObserver = std::function<void(FileCall call, const std::filesystem::path& path)>;

// Sets the observer; none stops observing. Calls under way may still reach
// the one set before.
void observe_file_calls(FileCallObserver observer);

}  // namespace testing_support
