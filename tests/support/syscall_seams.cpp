/*
 * Takes the place of the C library's renameat2 and fsync, consults what the two setters stored,
 * then enters the kernel through syscall, since a call by name would come back here.
 */
#include "support/syscall_seams.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

namespace testing_support {

namespace {

std::atomic<int> rename_noreplace_error{0};
std::mutex fsync_hook_mutex;
std::shared_ptr<std::function<void(int)>> fsync_hook;

}  // namespace

void refuse_rename_noreplace(int error) {
    rename_noreplace_error = error;
}

void before_fsync(std::function<void(int fd)> hook) {
    std::lock_guard lock(fsync_hook_mutex);
    fsync_hook = hook ? std::make_shared<std::function<void(int)>>(std::move(hook)) : nullptr;
}

}  // namespace testing_support

extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) noexcept {
    if ((flags & RENAME_NOREPLACE) != 0 && testing_support::rename_noreplace_error != 0) {
        errno = testing_support::rename_noreplace_error;
        return -1;
    }
    return static_cast<int>(
        ::syscall(SYS_renameat2, old_folder, old_path, new_folder, new_path, flags));
}

extern "C" int fsync(int fd) {
    // The copied pointer keeps the hook alive if before_fsync replaces it meanwhile, and calling
    // it outside the lock lets a slow hook run without blocking other threads or the setter.
    std::shared_ptr<std::function<void(int)>> hook;
    {
        std::lock_guard lock(testing_support::fsync_hook_mutex);
        hook = testing_support::fsync_hook;
    }
    if (hook)
        (*hook)(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
