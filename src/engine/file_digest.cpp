/*
 * Hashes a byte range of a file through one reused buffer, and offers the same work to coroutines
 * by running it on the blocking pool. The descriptor is closed by hand before each return that
 * follows a successful open, so a new early return needs its own close.
 */
#include "engine/file_digest.h"

#include "core/sha256.h"
#include "core/unicode.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

namespace engine {

namespace {

constexpr std::size_t kReadSize = 1024 * 1024;

}  // namespace

core::Result<std::string> sha256_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                            std::uint64_t length) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return core::AppError::from_errno();
    core::Sha256 digest;
    std::vector<std::uint8_t> buffer(kReadSize);
    std::uint64_t position = offset;
    std::uint64_t wanted = length;
    while (wanted > 0) {
        // For 2,500,000 bytes the requests are 1,048,576, 1,048,576 and 402,848, so nothing past
        // the range is hashed.
        std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, wanted));
        // A read may deliver less than asked; the loop then goes on from the new position, which
        // pread takes as an argument.
        ssize_t got = ::pread(fd, buffer.data(), ask, static_cast<off_t>(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Taken before the close, which may overwrite errno.
            auto error = core::AppError::from_errno();
            ::close(fd);
            return error;
        }
        if (got == 0) {
            ::close(fd);
            return core::AppError(core::unicode::path_text(path) + " ended early");
        }
        auto fed = digest.update({buffer.data(), static_cast<std::size_t>(got)});
        if (!fed) {
            ::close(fd);
            return std::move(fed).error();
        }
        position += static_cast<std::uint64_t>(got);
        wanted -= static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return digest.finish_hex();
}

asio::awaitable<core::Result<std::string>> hash_file_range(core::Runtime& runtime,
                                                           std::filesystem::path path,
                                                           std::uint64_t offset,
                                                           std::uint64_t length) {
    // The task owns its copy of the path, so it does not depend on this coroutine's parameter
    // while it runs on another thread.
    auto hash = [path = std::move(path), offset, length] {
        return sha256_file_range(path, offset, length);
    };
    try {
        co_return co_await runtime.run_blocking(std::move(hash));
    } catch (const std::exception& failure) {
        co_return core::AppError::from(failure);
    }
}

}  // namespace engine
