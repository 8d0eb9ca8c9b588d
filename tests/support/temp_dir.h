// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
// The whole file as text; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// What `folder` holds, in the order it lists it; nothing when it is missing.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

}  // namespace testing_support
