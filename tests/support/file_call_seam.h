// A seam on the calls of this process that name, unlink or flush files
// (rename, renameat2, link, unlink, remove, fsync, fdatasync), and that
// write or close them (pwrite, close): the test program's own definitions
// stand in for the C library's (for the library's callers too) and tell an
// observer before each call is made; a test may also have renameat2 refuse
// RENAME_NOREPLACE, link refuse every link, slow down each fsync, or have a
// flush (a full disk), a write or a close fail. Compiled into the test programs that use it; with
// no observer and nothing asked every call goes straight through. A forked
// child inherits what was set.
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

// While set, an fsync of a file for which `refusal` gives an error number
// other than 0 fails with it (ENOSPC, as a full disk or a network file
// system reports it at the flush) without flushing; none passes every flush
// through again.
void refuse_flushes(std::function<int(const std::filesystem::path& file)> refusal);

// Asked before each pwrite of this process (`length` bytes at `offset` of
// `file`): an error number it gives fails the call with it, as a full
// copy-on-write disk refuses to overwrite a file in place; 0 lets it
// through. None passes every call straight through again.
using WriteRefusal =
    std::function<int(const std::filesystem::path& file, std::size_t length, long offset)>;
void refuse_writes(WriteRefusal refusal);

// Asked before each close of this process: an error number it gives is
// what the close reports, the descriptor closed all the same, as a network
// file system reports a write it lost; 0 lets it through. None passes every
// call straight through again.
void refuse_closes(std::function<int(const std::filesystem::path& file)> refusal);

}  // namespace testing_support
