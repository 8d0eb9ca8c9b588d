// Preloaded into the app by a road (LD_PRELOAD): the folder named by
// ORVEL_TEST_FOLDER_WITHOUT_LINKS, and every folder in it, answer as a FUSE
// mount with neither rename flags nor hard links does (gvfs, rclone, s3fs):
// a rename that replaces nothing fails with EINVAL, a link with EPERM.
// Every other call goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

template <typename Function>
Function* real(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// The folder a path relative to `dir_fd` is in, absolute.
std::string absolute(int dir_fd, const char* path) {
    if (path[0] == '/')
        return path;
    char link[64];
    if (dir_fd == AT_FDCWD)
        std::snprintf(link, sizeof link, "/proc/self/cwd");
    else
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length <= 0)
        return path;
    return std::string(target, static_cast<std::size_t>(length)) + "/" + path;
}

bool in_folder_without_links(int dir_fd, const char* path) {
    const char* folder = std::getenv("ORVEL_TEST_FOLDER_WITHOUT_LINKS");
    if (folder == nullptr || *folder == '\0')
        return false;
    std::string prefix(folder);
    if (!prefix.ends_with('/'))
        prefix += '/';
    return absolute(dir_fd, path).starts_with(prefix);
}

}  // namespace

extern "C" {

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static auto* next = real<int(int, const char*, int, const char*, unsigned int)>("renameat2");
    if ((flags & RENAME_NOREPLACE) != 0 && in_folder_without_links(to_dir, to)) {
        errno = EINVAL;
        return -1;
    }
    return next(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    static auto* next = real<int(const char*, const char*)>("link");
    if (in_folder_without_links(AT_FDCWD, to)) {
        errno = EPERM;
        return -1;
    }
    return next(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static auto* next = real<int(int, const char*, int, const char*, int)>("linkat");
    if (in_folder_without_links(to_dir, to)) {
        errno = EPERM;
        return -1;
    }
    return next(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
