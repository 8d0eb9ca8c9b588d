#include "core/file_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace core {

bool move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // renameat2 with RENAME_NOREPLACE never replaces a target that appeared meanwhile.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (fs::is_symlink(fs::symlink_status(from, ec))) {
        fs::copy_symlink(from, to, ec);
    } else {
        fs::copy_file(from, to, fs::copy_options::none, ec);
    }
    if (ec) {
        // A copy that stopped part-way must not pass for the file later.
        if (ec != std::errc::file_exists)
            fs::remove(to, ec);
        return false;
    }
    fs::remove(from, ec);
    return true;
}

int name_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto folder = to.parent_path();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync_folder(folder);
        return 0;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int refused = errno;
        // A folder that has no links either (FUSE mounts: gvfs, rclone, s3fs).
        if (refused == EPERM || refused == ENOSYS || refused == EOPNOTSUPP)
            return EOPNOTSUPP;
        return refused;
    }
    sync_folder(folder);
    ::unlink(from.c_str());
    sync_folder(folder);
    return 0;
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace core
