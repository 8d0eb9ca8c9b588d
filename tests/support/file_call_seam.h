// A seam on the calls of this process that name, unlink or flush files
// (rename, renameat2, link, unlink, remove, fsync, fdatasync): the test
// program's own definitions stand in for the C library's (for the library's
// callers too) and tell an observer before each call is made; a test may
// also have renameat2 refuse RENAME_NOREPLACE, link refuse every link, or
// slow down each fsync.
// Compiled into the test programs that use it; with no observer and nothing
// asked every call goes straight through. A forked child inherits what was
// set.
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

// While `error` is not 0, renameat2 with RENAME_NOREPLACE fails with it, as
// on a file system that has no such rename (NFS, eCryptfs, FUSE without
// rename2); 0 passes it through again.
void refuse_rename_noreplace(int error);

// While `error` is not 0, link fails with it, as on a file system that has
// no hard links (FUSE mounts such as gvfs, rclone and s3fs: EPERM, ENOSYS,
// EOPNOTSUPP); 0 passes it through again.
void refuse_links(int error);

// The two refusals above for names under `folder` only (a mount in a tree
// that is otherwise an ordinary disk); an empty path: for every name again.
void refuse_only_under(std::filesystem::path folder);

// Called on the calling thread before each fsync of this process (a slow
// flush); none passes them straight through again.
void before_fsync(std::function<void(int fd)> hook);

}  // namespace testing_support
