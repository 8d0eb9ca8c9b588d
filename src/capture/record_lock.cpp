/*
 * Guards a record with an flock on a file beside it. hold_record creates and locks that file and
 * keeps its descriptor in a process-wide map; release_record looks it up there, removes the file
 * and closes the descriptor. One mutex covers both, so threads of this process take turns.
 */
#include "capture/record_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace capture {

namespace {

namespace fs = std::filesystem;

// A holder that removed its lock file just after this process opened it
// leaves a lock on a file that is gone: the name is opened again.
constexpr int kOpenTries = 8;

// The locks this process holds, by record.
struct HeldLocks {
    std::mutex mutex;
    std::map<fs::path, int> fds;
};

HeldLocks& held_locks() {
    static HeldLocks locks;
    return locks;
}

bool same_file(int fd, const fs::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

fs::path record_lock_path(const fs::path& record) {
    return fs::path(record.string() + std::string(kRecordLockSuffix));
}

core::Result<bool> hold_record(const fs::path& record) {
    HeldLocks& locks = held_locks();
    std::lock_guard guard(locks.mutex);
    // The map has to be asked first: flock treats a second open of the file as another holder, so
    // this process would be refused by its own lock.
    if (locks.fds.contains(record))
        return true;
    const fs::path lock = record_lock_path(record);
    for (int tries = 0; tries < kOpenTries; ++tries) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return core::AppError::from_errno().context("cannot open " + lock.string());
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return false;
            errno = error;
            return core::AppError::from_errno().context("cannot lock " + lock.string());
        }
        // A lock on an unlinked file keeps nobody out, because the next process creates a new file
        // under the name; only a match of device and inode counts.
        if (same_file(fd, lock)) {
            locks.fds.emplace(record, fd);
            return true;
        }
        ::close(fd);
    }
    return core::AppError::format("cannot lock {}: its holders keep removing it", lock.string());
}

// Unlinking comes before closing, so the name is gone before another process can take the lock.
void release_record(const fs::path& record) {
    HeldLocks& locks = held_locks();
    std::lock_guard guard(locks.mutex);
    auto held = locks.fds.find(record);
    if (held == locks.fds.end())
        return;
    ::unlink(record_lock_path(record).c_str());
    ::close(held->second);
    locks.fds.erase(held);
}

}  // namespace capture
