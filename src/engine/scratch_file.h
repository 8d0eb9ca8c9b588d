// A scratch file that is deleted when its owner is done with it, however the
// owner's work ends.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace engine {

class ScratchFile {
  public:
    ScratchFile() = default;
    explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
    ScratchFile(ScratchFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchFile& operator=(ScratchFile&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    ~ScratchFile() { remove(); }

    const std::filesystem::path& path() const { return path_; }

    // Deletes the file now; a failure is ignored.
    void remove() {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }

  private:
    std::filesystem::path path_;
};

}  // namespace engine
