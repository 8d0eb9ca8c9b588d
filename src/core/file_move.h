#pragma once

#include <filesystem>

namespace core {

// Moves a file (or a link) to a free name: a rename, else a copy followed by
// deleting the original. False when neither worked (the original stays).
// The target is never overwritten.
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file `from` the name `to` in the same folder, never over a file
// or link there: a rename that replaces nothing, else (a file system without
// one: NFS, eCryptfs, FUSE without rename2) a second name, flushed, then the
// first name goes; the folder is flushed. 0, else the errno of the failure
// (EEXIST: `to` is taken; EOPNOTSUPP: the folder has neither such a rename
// nor links, as FUSE mounts such as gvfs, rclone and s3fs), with `from` left
// as it was.
int name_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a file made, named or removed in it) to disk;
// a failure is the next reader's to find.
void sync_folder(const std::filesystem::path& folder);

}  // namespace core
