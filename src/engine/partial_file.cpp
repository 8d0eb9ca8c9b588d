/*
 * The file operations beneath a download that can be continued: naming, measuring, cutting,
 * removing and writing the partial file. A PartialWriter owns its descriptor from open() until
 * close() or the destructor. The destructor neither flushes nor reports an error, so close() has
 * to succeed before the file is taken as whole.
 */
#include "engine/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace engine::download {

// Works on a copy, as replace_extension changes the path in place: "ggml-tiny.bin" becomes
// "ggml-tiny.part".
std::filesystem::path partial_path(const std::filesystem::path& final_file) {
    return std::filesystem::path(final_file).replace_extension("part");
}

core::Result<std::uint64_t> length_or_zero(const std::filesystem::path& file) {
    std::error_code error;
    auto length = std::filesystem::file_size(file, error);
    if (error == std::errc::no_such_file_or_directory)
        return std::uint64_t{0};
    if (error)
        return core::AppError::from(error);
    return static_cast<std::uint64_t>(length);
}

core::Result<void> cut_file(const std::filesystem::path& file, std::uint64_t length) {
    if (::truncate(file.c_str(), static_cast<off_t>(length)) != 0)
        return core::AppError::from_errno();
    return core::Ok{};
}

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

core::Result<PartialWriter> PartialWriter::open(const std::filesystem::path& file, Mode mode) {
    // O_NOFOLLOW makes the open fail when the file itself is a link, so nothing is written to the
    // link's target.
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
        case Mode::Resume:
            flags |= O_APPEND;
            break;
        case Mode::AppendOrCreate:
            flags |= O_APPEND | O_CREAT;
            break;
        case Mode::Restart:
            flags |= O_CREAT | O_TRUNC;
            break;
    }
    int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0)
        return core::AppError::from_errno();
    return PartialWriter(fd);
}

// Leaves -1 behind, so that only one of the two writers closes the descriptor.
PartialWriter::PartialWriter(PartialWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PartialWriter::~PartialWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

core::Result<void> PartialWriter::write(std::string_view bytes) {
    // The system may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with
    // the other 6. A call interrupted by a signal is repeated.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return core::AppError::from_errno();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return core::Ok{};
}

core::Result<void> PartialWriter::close() {
    // Given up first, so the destructor cannot close the same number again. The file is closed
    // even when the flush fails, and the first error is the one returned.
    int fd = std::exchange(fd_, -1);
    std::optional<core::AppError> error;
    if (::fsync(fd) != 0)
        error = core::AppError::from_errno();
    if (::close(fd) != 0 && !error)
        error = core::AppError::from_errno();
    if (error)
        return std::move(*error);
    return core::Ok{};
}

}  // namespace engine::download
