/*
 * Holds a downloaded installer in a folder of its own from creation to launch. The calls go in
 * order: create, append for each piece, finish, then start. An object owns its folder and
 * descriptor until start succeeds; discard, shared by the destructor, move assignment and a failed
 * start, gives both up.
 */
#include "desktop/installer_start.h"

#include "core/uuid.h"
#include "platform/process/detached.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace updater {

namespace fs = std::filesystem;

std::string installer_file_name(std::string_view url) {
    // The query and fragment go first, since they may contain slashes: "dl/My%20App-1.2.run?x=a/b"
    // gives "My20App-1.2.run".
    url = url.substr(0, url.find_first_of("?#"));
    auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string name;
    for (char c : last) {
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        if (kept && name.size() < 100)
            name.push_back(c);
    }
    // A leading dot is refused too, which rules out "." and ".." as well as hidden files.
    if (name.empty() || name.front() == '.')
        return "orvel-installer";
    return name;
}

core::Result<InstallerFile> InstallerFile::create(const fs::path& parent,
                                                  std::string_view file_name) {
    InstallerFile file;
    fs::path folder = parent / ("update-" + core::uuid_v4());
    if (::mkdir(folder.c_str(), 0700) != 0)
        return core::AppError::from_errno().context("cannot create " + folder.string());
    // Recorded only after mkdir succeeded, so a folder that was already there is not deleted; if
    // the open below fails, the destructor removes the new one.
    file.folder_ = folder;
    file.path_ = folder / std::string(file_name);
    file.fd_ =
        ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd_ < 0)
        return core::AppError::from_errno().context("cannot create " + file.path_.string());
    return file;
}

// The source's folder is emptied and its descriptor set to -1, or its destructor would delete the
// folder and close the file now held here.
InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      started_(other.started_) {}

InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = std::exchange(other.folder_, {});
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        started_ = other.started_;
    }
    return *this;
}

InstallerFile::~InstallerFile() {
    discard();
}

void InstallerFile::discard() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // A started installer still needs its file, so only the record of the folder is dropped;
    // clearing it makes a second call harmless.
    if (!started_ && !folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    folder_.clear();
}

core::Result<void> InstallerFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered, so the loop goes on with the rest; size_ counts
        // only what was written.
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return core::AppError::from_errno().context("cannot write " + path_.string());
        bytes.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return core::Ok{};
}

core::Result<void> InstallerFile::finish() {
    if (::fsync(fd_) != 0)
        return core::AppError::from_errno().context("cannot write " + path_.string());
    int closed = ::close(fd_);
    // Cleared even if close failed, so that discard does not close the same number again.
    fd_ = -1;
    if (closed != 0)
        return core::AppError::from_errno().context("cannot write " + path_.string());
    return core::Ok{};
}

core::Result<void> InstallerFile::start() {
    // Both steps run inside the lambda so that either failure reaches the single discard below.
    // The file must be finished first: Linux refuses to execute a file that is still open for
    // writing.
    auto started = [&]() -> core::Result<void> {
        if (::chmod(path_.c_str(), 0700) != 0)
            return core::AppError::from_errno().context("cannot make " + path_.string() +
                                                        " executable");
        ORVEL_TRY(
            platform::process::spawn_detached(path_, {}).context("cannot start " + path_.string()));
        return core::Ok{};
    }();
    if (started)
        started_ = true;
    else
        discard();
    return started;
}

}  // namespace updater
