// A small file system of its own (tmpfs) for tests that must fill a disk.
// Mounting needs the right to mount (root, as in the test runs); without it
// the test is skipped with that reason.
#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class SmallTmpfs {
  public:
    explicit SmallTmpfs(std::size_t bytes) {
        std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) ==
            0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string error_;
};

// The bytes an unprivileged writer may still use on the file system that
// holds `folder`.
inline std::uintmax_t free_bytes(const std::filesystem::path& folder) {
    struct statvfs stats {};
    if (::statvfs(folder.c_str(), &stats) != 0)
        return static_cast<std::uintmax_t>(-1);
    return static_cast<std::uintmax_t>(stats.f_bavail) * stats.f_frsize;
}

// Fills what is left of the file system that holds `folder`, appending to
// the file "filler" there.
inline void fill_up(const std::filesystem::path& folder) {
    std::ofstream(folder / "filler", std::ios::binary | std::ios::app)
        << std::string(64 * 1024 * 1024, 'f');
}

}  // namespace testing_support

// Skips the current test when the small file system could not be mounted.
#define ORVEL_REQUIRE_TMPFS(fs)                                             \
    do {                                                                    \
        if (!(fs).mounted())                                                \
            GTEST_SKIP() << "cannot mount a small tmpfs: " << (fs).error(); \
    } while (0)
