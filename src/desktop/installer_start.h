// The installer on its way to being started: it is downloaded straight into
// a file of a fresh private folder (0700) created exclusively, made
// executable only once verified, and started detached so that it outlives
// the application. Until it is started, the folder goes with the object.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

// The last path segment of the installer's address, reduced to letters,
// digits, ".", "_" and "-"; "orvel-installer" when nothing usable is left.
std::string installer_file_name(std::string_view url);

class InstallerFile {
  public:
    // An empty file `file_name` in a new private folder under `parent`.
    static core::Result<InstallerFile> create(const std::filesystem::path& parent,
                                              std::string_view file_name);
    InstallerFile(InstallerFile&& other) noexcept;
    InstallerFile& operator=(InstallerFile&& other) noexcept;
    // Removes the folder and the file unless the installer was started.
    ~InstallerFile();

    core::Result<void> append(std::string_view bytes);
    // Flushes the file to disk and closes it.
    core::Result<void> finish();
    // Makes the finished file executable and starts it; it stays then. When
    // it cannot be started, the folder is removed at once.
    core::Result<void> start();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }

  private:
    InstallerFile() = default;
    void discard();

    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool started_ = false;
};

}  // namespace updater
