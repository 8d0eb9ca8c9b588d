/*
 * Writes files so that a name appears only once its content is flushed, wherever the folder allows
 * it. Replacing and creating share write_flushed_temp and differ in the last step:
 * commit_replacement renames over the target, while create_file_durably refuses a name already
 * taken. Each change of a name is followed by a flush of its folder, since flushing a file does
 * not by itself make its directory entry durable. The last functions recognise the temporary names
 * built here.
 */
#include "core/atomic_file.h"

#include "core/file_move.h"
#include "core/uuid.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace core {

namespace {

constexpr std::size_t kUuidLength = 36;

Result<void> write_all(int fd, std::string_view content) {
    // A write may take only part of the content, so the rest is offered again; one interrupted by
    // a signal before writing anything is retried.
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
                            mode_t mode) {
    // O_EXCL makes an existing name, even a dangling link, an error. The unlink further down can
    // therefore only concern a file this call created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return AppError::format("creating {}: {}", path.string(), AppError::from_errno().display());
    }
    auto written = write_all(fd, content);
    if (written && ::fsync(fd) != 0)
        written = AppError::from_errno();
    // Closed on every path, but a close error is recorded only when nothing failed earlier, so the
    // first cause is the one reported.
    if (::close(fd) != 0 && written)
        written = AppError::from_errno();
    if (!written) {
        ::unlink(path.c_str());
        // The system's reason belongs in the message a user sees.
        return AppError::format("writing {}: {}", path.string(), written.error().display());
    }
    return Ok{};
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    // A bare file name has an empty parent path, which cannot be opened as a folder; "." stands
    // for the current one.
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A new file of `content` flushed under a hidden temporary name beside
// `target` (the folder is made when missing); gives that name.
Result<std::filesystem::path> write_flushed_temp(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode) {
    std::filesystem::path folder = folder_of(target);
    ORVEL_TRY_VOID(create_folders_durably(folder));
    // The target's name, cut (at a character) so that the temporary's name
    // fits the 255 bytes a file system takes when the target's does.
    constexpr std::size_t kMaxNameBytes =
        255 - std::string_view("..").size() - kUuidLength - std::string_view(".tmp").size();
    std::string name = target.filename().string();
    if (name.size() > kMaxNameBytes) {
        // The limit is 255 - 2 - 36 - 4 = 213 bytes. A byte of the form 10xxxxxx continues a UTF-8
        // character, so the cut moves back until the first dropped byte starts one: a two-byte
        // character at 212 and 213 is dropped whole, leaving 212 bytes.
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    // Staying in the target's folder keeps the later rename within one directory; the UUID keeps
    // concurrent writers apart.
    std::filesystem::path temp = folder / ("." + name + "." + uuid_v4() + ".tmp");
    ORVEL_TRY_VOID(write_new_file(temp, content, mode));
    return temp;
}

}  // namespace

Result<std::filesystem::path> write_replacement(const std::filesystem::path& target,
                                                std::string_view content, mode_t mode) {
    return write_flushed_temp(target, content, mode);
}

Result<void> commit_replacement(const std::filesystem::path& temp,
                                const std::filesystem::path& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Read before the unlink, which may change errno. The temporary is gone after a failure,
        // so a retry must begin with write_replacement.
        auto error = AppError::from_errno();
        ::unlink(temp.c_str());
        return AppError::format("replacing {}: {}", target.string(), error.display());
    }
    sync_folder(folder_of(target));
    return Ok{};
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     mode_t mode) {
    auto temp = ORVEL_TRY(write_replacement(target, content, mode));
    return commit_replacement(temp, target);
}

Result<void> create_file_durably(const std::filesystem::path& path, std::string_view content,
                                 mode_t mode) {
    auto temp = ORVEL_TRY(write_flushed_temp(path, content, mode));
    const int error = name_without_replacing(temp, path);
    if (error == 0)
        return Ok{};
    ::unlink(temp.c_str());
    if (error == EOPNOTSUPP) {
        // A folder that can give a flushed file a new name neither way: the
        // file is made under its own name, never over one, and written there.
        ORVEL_TRY_VOID(write_new_file(path, content, mode));
        sync_folder(folder_of(path));
        return Ok{};
    }
    // name_without_replacing returns its error as a value, and the unlink may have altered errno,
    // so it is put back for from_errno to read.
    errno = error;
    return AppError::format("creating {}: {}", path.string(), AppError::from_errno().display());
}

Result<void> create_folders_durably(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The missing folders, innermost first.
    std::vector<fs::path> missing;
    // Collected before anything is created, since afterwards new folders look like old ones.
    // symlink_status counts a link as present even when its target is missing.
    for (fs::path path = folder; !path.empty() && !fs::exists(fs::symlink_status(path, ec));
         path = path.parent_path()) {
        missing.push_back(path);
        if (path == path.parent_path())
            break;
    }
    fs::create_directories(folder, ec);
    if (ec)
        return AppError::from(ec).context("creating folder " + folder.string());
    // Outermost first: if only a exists of a/b/c, a is flushed for b, then a/b for c.
    for (auto made = missing.rbegin(); made != missing.rend(); ++made)
        sync_folder(folder_of(*made));
    return Ok{};
}

void remove_files_durably(const std::vector<std::filesystem::path>& files) {
    // A set, so a folder that lost several files is flushed once.
    std::set<std::filesystem::path> folders;
    for (const auto& file : files) {
        if (::unlink(file.c_str()) == 0)
            folders.insert(folder_of(file));
    }
    for (const auto& folder : folders)
        sync_folder(folder);
}

bool is_replacement_temp_name(std::string_view name) {
    return replacement_target_name(name).has_value();
}

std::optional<std::string_view> replacement_target_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(kSuffix))
        return std::nullopt;
    name.remove_suffix(kSuffix.size());
    // The shortest accepted form is a dot, one character, a dot and the UUID. The size test comes
    // first because the index after it would otherwise wrap below zero.
    if (name.size() < 3 + kUuidLength || name[name.size() - kUuidLength - 1] != '.' ||
        !is_uuid_text(name.substr(name.size() - kUuidLength)))
        return std::nullopt;
    // For ".a.txt.", a UUID and ".tmp", 43 bytes remain here and 43 - 36 - 2 = 5 give "a.txt". The
    // result points into the caller's text and must not outlive it.
    return name.substr(1, name.size() - kUuidLength - 2);
}

}  // namespace core
