// What a power loss leaves of the files under a folder, judged as the file
// systems' weakest promises allow: a file's bytes are on disk as they were at
// its last flush (none when it was never flushed), a folder's entries as they
// were at its last flush. What is there when the noting starts counts as on
// disk. Flushes are seen through the file call seam.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class PowerLoss {
  public:
    // Starts noting every flush of a file or folder under `root`.
    explicit PowerLoss(std::filesystem::path root);
    ~PowerLoss();
    PowerLoss(const PowerLoss&) = delete;
    PowerLoss& operator=(const PowerLoss&) = delete;

    // Stops noting.
    void stop();
    // The flushes noted.
    std::size_t flushes() const;
    // The file or folder the n-th flush (from 1) flushed.
    std::filesystem::path flushed(std::size_t n) const;
    // The bytes of `file` its last flush found; none when it was never flushed.
    std::optional<std::string> last_flushed(const std::filesystem::path& file) const;
    // Puts under `root` what a power loss just after the first `n` flushes
    // would leave there (nothing of this process may hold a file there open).
    void leave_after(std::size_t n) const;

  private:
    // A file or folder by its identity: device, inode and birth time.
    using Id = std::pair<std::pair<dev_t, ino_t>, long long>;
    struct Entry {
        std::string name;
        Id id;
        std::filesystem::file_type type;
        std::filesystem::path target;  // a link's
    };
    struct Flush {
        std::filesystem::path path;
        Id id;
        bool folder = false;
        std::vector<Entry> entries;  // a folder's
        std::string bytes;           // a file's
    };

    void note(const std::filesystem::path& path);
    Flush flush_of(const std::filesystem::path& path) const;
    void note_tree(const std::filesystem::path& folder);

    std::filesystem::path root_;
    Id root_id_;
    std::vector<Flush> initial_;
    mutable std::mutex mutex_;
    std::vector<Flush> flushes_;
};

}  // namespace testing_support
