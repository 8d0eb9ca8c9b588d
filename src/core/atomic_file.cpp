#include "core/atomic_file.h"

#include "core/uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace core {

namespace {

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AppError::from_errno();
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok{};
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view content,
                            mode_t mode, bool sync) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return AppError::format("creating {}: {}", path.string(), AppError::from_errno().display());
    }
    auto written = write_all(fd, content);
    if (written && sync && ::fsync(fd) != 0)
        written = AppError::from_errno();
    if (::close(fd) != 0 && written)
        written = AppError::from_errno();
    if (!written) {
        ::unlink(path.c_str());
        // The system's reason belongs in the message a user sees.
        return AppError::format("writing {}: {}", path.string(), written.error().display());
    }
    return Ok{};
}

}  // namespace

Result<std::filesystem::path> write_replacement(const std::filesystem::path& target,
                                                std::string_view content, mode_t mode) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return AppError::from(ec).context("creating folder " + folder.string());

    std::filesystem::path temp =
        folder / ("." + target.filename().string() + "." + uuid_v4() + ".tmp");
    ORVEL_TRY_VOID(write_new_file(temp, content, mode, true));
    return temp;
}

Result<void> commit_replacement(const std::filesystem::path& temp,
                                const std::filesystem::path& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto error = AppError::from_errno();
        ::unlink(temp.c_str());
        return AppError::format("replacing {}: {}", target.string(), error.display());
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return Ok{};
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     mode_t mode) {
    auto temp = ORVEL_TRY(write_replacement(target, content, mode));
    return commit_replacement(temp, target);
}

bool is_replacement_temp_name(std::string_view name) {
    constexpr std::size_t kUuidLength = 36;
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(kSuffix))
        return false;
    name.remove_suffix(kSuffix.size());
    if (name.size() < 3 + kUuidLength || name[name.size() - kUuidLength - 1] != '.')
        return false;
    return is_uuid_text(name.substr(name.size() - kUuidLength));
}

Result<void> create_file_exclusive(const std::filesystem::path& path, std::string_view content,
                                   mode_t mode) {
    return write_new_file(path, content, mode, false);
}

}  // namespace core
