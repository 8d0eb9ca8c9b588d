/*
 * Defines several of the C library's file calls itself, so calls that resolve to these symbols can
 * be watched or made to fail. A wrapper may tell the observer the path, and may fail with errno
 * set in place of the real call (for close, after it); the real call is the next definition found
 * with dlsym. The setters keep the observer, hooks and refusals as shared state; a wrapper copies
 * a callback out under its mutex and runs it after unlocking. Settings last until they are
 * replaced or cleared.
 */
#include "support/file_call_seam.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

namespace testing_support {

namespace {

std::mutex observer_mutex;
// Held by shared_ptr so that a call already running the observer keeps it alive while a setter
// replaces it.
std::shared_ptr<const FileCallObserver> current_observer;
std::atomic<int> rename_noreplace_error{0};
std::atomic<int> link_error{0};
std::mutex refused_folder_mutex;
std::filesystem::path refused_folder;
std::mutex fsync_hook_mutex;
std::shared_ptr<const std::function<void(int)>> fsync_hook;
std::shared_ptr<const std::function<int(const std::filesystem::path&)>> flush_refusal;
std::mutex refusal_mutex;
// True while a write or close refusal is set; pwrite and close read it first and skip the mutex
// when it is false.
std::atomic<bool> refusing{false};
std::shared_ptr<const WriteRefusal> write_refusal;
std::shared_ptr<const std::function<int(const std::filesystem::path&)>> close_refusal;

std::shared_ptr<const FileCallObserver> observer() {
    std::lock_guard lock(observer_mutex);
    return current_observer;
}

// RTLD_NEXT searches the objects loaded after this one, so the lookup does not return the wrapper
// itself and recurse.
template <typename Function>
Function* real(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// An absolute `path` ignores `dir_fd`, as the system's own calls do. Otherwise the folder comes
// from the descriptor's /proc link: with `dir_fd` open on /tmp/a, "b" gives /tmp/a/b.
std::filesystem::path at(int dir_fd, const char* path) {
    if (path[0] == '/' || dir_fd == AT_FDCWD)
        return std::filesystem::absolute(path);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    std::error_code ec;
    return std::filesystem::read_symlink(link, ec) / path;
}

// Gives an empty path when the link cannot be read; a pipe or socket gives its kernel label rather
// than a file.
std::filesystem::path of_descriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    return std::filesystem::read_symlink(link, ec);
}

// Whether the refusals asked for apply to `path`.
bool refused_at(const std::filesystem::path& path) {
    std::lock_guard lock(refused_folder_mutex);
    if (refused_folder.empty())
        return true;
    // With the folder /tmp/a, /tmp/a/b becomes "b" and is refused, while /tmp/c becomes "../c" and
    // is not. The comparison is on text alone, so symlinks are not followed.
    auto relative = path.lexically_relative(refused_folder);
    return !relative.empty() && *relative.begin() != "..";
}

void tell(FileCall call, const std::filesystem::path& path) {
    if (auto seen = observer())
        (*seen)(call, path);
}

}  // namespace

void observe_file_calls(FileCallObserver observer) {
    auto shared =
        observer ? std::make_shared<const FileCallObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(observer_mutex);
    current_observer = std::move(shared);
}

void refuse_rename_noreplace(int error) {
    rename_noreplace_error = error;
}

void refuse_links(int error) {
    link_error = error;
}

// Narrows only the link and no-replace rename refusals; flush, write and close refusals get the
// path and decide for themselves. An empty folder lifts the limit.
void refuse_only_under(std::filesystem::path folder) {
    std::lock_guard lock(refused_folder_mutex);
    refused_folder = std::move(folder);
}

void before_fsync(std::function<void(int fd)> hook) {
    auto shared =
        hook ? std::make_shared<const std::function<void(int)>>(std::move(hook)) : nullptr;
    std::lock_guard lock(fsync_hook_mutex);
    fsync_hook = std::move(shared);
}

namespace {

// A refusal the hooks share with the calls that read it; none for an empty one.
std::shared_ptr<const std::function<int(const std::filesystem::path&)>> shared_refusal(
    std::function<int(const std::filesystem::path&)> refusal) {
    if (!refusal)
        return nullptr;
    return std::make_shared<const std::function<int(const std::filesystem::path&)>>(
        std::move(refusal));
}

}  // namespace

void refuse_flushes(std::function<int(const std::filesystem::path& file)> refusal) {
    auto shared = shared_refusal(std::move(refusal));
    std::lock_guard lock(fsync_hook_mutex);
    flush_refusal = std::move(shared);
}

void refuse_writes(WriteRefusal refusal) {
    auto shared = refusal ? std::make_shared<const WriteRefusal>(std::move(refusal)) : nullptr;
    std::lock_guard lock(refusal_mutex);
    write_refusal = std::move(shared);
    // Worked out from both refusals, so clearing one does not switch off the other.
    refusing = write_refusal || close_refusal;
}

void refuse_closes(std::function<int(const std::filesystem::path& file)> refusal) {
    auto shared = shared_refusal(std::move(refusal));
    std::lock_guard lock(refusal_mutex);
    close_refusal = std::move(shared);
    refusing = write_refusal || close_refusal;
}

}  // namespace testing_support

using testing_support::FileCall;
using testing_support::tell;

extern "C" {

int rename(const char* from, const char* to) {
    static auto* next = testing_support::real<int(const char*, const char*)>("rename");
    // Reports the destination, before the rename is tried, so a rename that then fails has been
    // reported too.
    tell(FileCall::Rename, testing_support::at(AT_FDCWD, to));
    return next(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static auto* next =
        testing_support::real<int(int, const char*, int, const char*, unsigned int)>("renameat2");
    const auto named = testing_support::at(to_dir, to);
    tell(FileCall::Rename, named);
    if ((flags & RENAME_NOREPLACE) != 0 && testing_support::rename_noreplace_error != 0 &&
        testing_support::refused_at(named)) {
        errno = testing_support::rename_noreplace_error;
        return -1;
    }
    return next(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    static auto* next = testing_support::real<int(const char*, const char*)>("link");
    const auto named = testing_support::at(AT_FDCWD, to);
    tell(FileCall::Link, named);
    if (testing_support::link_error != 0 && testing_support::refused_at(named)) {
        errno = testing_support::link_error;
        return -1;
    }
    return next(from, to);
}

int unlink(const char* path) {
    static auto* next = testing_support::real<int(const char*)>("unlink");
    tell(FileCall::Unlink, testing_support::at(AT_FDCWD, path));
    return next(path);
}

int remove(const char* path) {
    static auto* next = testing_support::real<int(const char*)>("remove");
    tell(FileCall::Unlink, testing_support::at(AT_FDCWD, path));
    return next(path);
}

// The hook runs first, then the observer, then the refusal, which stops the flush by returning a
// nonzero errno value.
int fsync(int fd) {
    static auto* next = testing_support::real<int(int)>("fsync");
    std::shared_ptr<const std::function<void(int)>> hook;
    std::shared_ptr<const std::function<int(const std::filesystem::path&)>> refusal;
    {
        std::lock_guard lock(testing_support::fsync_hook_mutex);
        hook = testing_support::fsync_hook;
        refusal = testing_support::flush_refusal;
    }
    if (hook)
        (*hook)(fd);
    const auto file = testing_support::of_descriptor(fd);
    tell(FileCall::Flush, file);
    if (refusal) {
        if (const int error = (*refusal)(file); error != 0) {
            errno = error;
            return -1;
        }
    }
    return next(fd);
}

// Not reported to the observer; the refusal sees the file, length and offset, and 0 lets the write
// through.
ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
    static auto* next = testing_support::real<ssize_t(int, const void*, size_t, off_t)>("pwrite");
    if (testing_support::refusing) {
        std::shared_ptr<const testing_support::WriteRefusal> refusal;
        {
            std::lock_guard lock(testing_support::refusal_mutex);
            refusal = testing_support::write_refusal;
        }
        if (int error =
                refusal ? (*refusal)(testing_support::of_descriptor(fd), length, offset) : 0) {
            errno = error;
            return -1;
        }
    }
    return next(fd, bytes, length, offset);
}

int close(int fd) {
    static auto* next = testing_support::real<int(int)>("close");
    if (!testing_support::refusing)
        return next(fd);
    std::shared_ptr<const std::function<int(const std::filesystem::path&)>> refusal;
    {
        std::lock_guard lock(testing_support::refusal_mutex);
        refusal = testing_support::close_refusal;
    }
    // The refusal is asked before the real close, since the descriptor's /proc link is gone after
    // it. The real close is called even when an error is reported.
    const int error = refusal ? (*refusal)(testing_support::of_descriptor(fd)) : 0;
    const int closed = next(fd);
    if (error == 0)
        return closed;
    errno = error;
    return -1;
}

// Reported as Flush like fsync, but the fsync hook and the flush refusal do not apply here.
int fdatasync(int fd) {
    static auto* next = testing_support::real<int(int)>("fdatasync");
    tell(FileCall::Flush, testing_support::of_descriptor(fd));
    return next(fd);
}

}  // extern "C"
