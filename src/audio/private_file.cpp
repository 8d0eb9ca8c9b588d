/*
 * Creates files that must not exist yet and moves whole blocks of bytes at given offsets, hiding
 * short transfers and interrupted calls from the caller. The copy builds on these helpers and
 * leaves either a complete, flushed file or an error.
 */
#include "audio/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace audio {

core::Result<FileDescriptor> create_new_file(const std::filesystem::path& path, mode_t mode) {
    // O_EXCL makes an existing name, even a dangling link, an error, so nothing is ever
    // overwritten.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return core::AppError::from_errno();
    return FileDescriptor(fd);
}

core::Result<void> write_all_at(int fd, const void* bytes, std::size_t length, off_t offset) {
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::pwrite(fd, next, length, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return core::AppError::from_errno();
        }
        // One call may write less than asked. If 4 of 10 bytes went out, the next round writes the
        // other 6, 4 bytes further on.
        next += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return core::Ok{};
}

core::Result<void> read_exact_at(int fd, void* bytes, std::size_t length, off_t offset) {
    char* next = static_cast<char*>(bytes);
    while (length > 0) {
        ssize_t n = ::pread(fd, next, length, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return core::AppError::from_errno();
        }
        // Zero bytes means the file ended early; without this check the loop would never finish.
        if (n == 0)
            return core::AppError("unexpected end of file");
        next += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return core::Ok{};
}

core::Result<void> copy_to_new_file(const std::filesystem::path& from,
                                    const std::filesystem::path& to, mode_t mode) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return core::AppError::from_errno().context("cannot open " + from.string());
    FileDescriptor source(in);
    auto target = create_new_file(to, mode);
    // Returns before the cleanup below, so a file that already had this name is not deleted.
    if (!target)
        return std::move(target).error().context("cannot create " + to.string());

    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    core::Result<void> copied = core::Ok{};
    while (true) {
        ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            copied = core::AppError::from_errno().context("cannot read " + from.string());
            break;
        }
        if (n == 0)
            break;
        // The offset is counted by hand because pwrite does not move the file position, while read
        // does.
        copied = write_all_at(target->get(), buffer.data(), static_cast<std::size_t>(n), offset);
        if (!copied) {
            copied = std::move(copied).context("cannot write " + to.string());
            break;
        }
        offset += n;
    }
    // Write errors may surface only at the flush, so the copy counts as done after it.
    if (copied && ::fsync(target->get()) != 0) {
        copied = core::AppError::from_errno().context("cannot write " + to.string());
    }
    target->reset();
    // Removes the partial copy; reaching this point means the file was created here.
    if (!copied)
        ::unlink(to.c_str());
    return copied;
}

}  // namespace audio
