// An owned file descriptor, closed when its owner goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform::process {

// Owns at most one descriptor, -1 meaning none; a move empties the source, so two owners never
// close the same number.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    // Descriptor 0 counts as held.
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Nothing is closed here: the caller takes over closing the returned number.
    int release() { return std::exchange(fd_, -1); }
    // `fd` must not be the number already held, which would be closed and then kept.
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace platform::process
