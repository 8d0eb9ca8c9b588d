/*
 * Keeps snapshots of a folder tree and rebuilds from them the state after a chosen flush.
 * Construction records the whole tree, then registers an observer that adds one snapshot per flush
 * under the root, taken just before that flush is carried out; leave_after lays the first n over
 * the initial ones and writes the result to disk. Snapshots are joined by file identity, not path,
 * so bytes flushed under a temporary name are found again under the name a later folder flush
 * lists. The mutex guards the list of flushes, which the observer extends from whichever thread
 * flushes.
 */
#include "support/power_loss.h"

#include "support/file_call_seam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The birth time tells a new file from a deleted one whose inode number it reuses. A symlink is
// identified itself, not its target.
std::optional<std::pair<std::pair<dev_t, ino_t>, long long>> identity(const fs::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    long long born = 0;
    // A file system may not report a birth time; 0 then leaves device and inode to decide.
    if (info.stx_mask & STATX_BTIME)
        born = info.stx_btime.tv_sec * 1'000'000'000LL + info.stx_btime.tv_nsec;
    return std::make_pair(std::make_pair(makedev(info.stx_dev_major, info.stx_dev_minor),
                                         static_cast<ino_t>(info.stx_ino)),
                          born);
}

// Compares names only, without touching the disk; root must already be normal. With root /t/a,
// /t/a/b gives b and is within, while /t/ab gives ../ab and is not.
bool within(const fs::path& path, const fs::path& root) {
    auto relative = path.lexically_normal().lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

PowerLoss::PowerLoss(fs::path root) : root_(fs::absolute(std::move(root)).lexically_normal()) {
    root_id_ = identity(root_).value();
    // The tree is recorded before the observer is set, so initial_ needs no lock and no flush is
    // noted ahead of it.
    note_tree(root_);
    observe_file_calls([this](FileCall call, const fs::path& path) {
        if (call == FileCall::Flush && (path == root_ || within(path, root_)))
            note(path);
    });
}

PowerLoss::~PowerLoss() {
    stop();
}

void PowerLoss::stop() {
    observe_file_calls(nullptr);
}

std::size_t PowerLoss::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_.size();
}

fs::path PowerLoss::flushed(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return flushes_.at(n - 1).path;
}

std::optional<std::string> PowerLoss::last_flushed(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    for (auto flush = flushes_.rbegin(); flush != flushes_.rend(); ++flush) {
        if (flush->path == file && !flush->folder)
            return flush->bytes;
    }
    return std::nullopt;
}

PowerLoss::Flush PowerLoss::flush_of(const fs::path& path) const {
    Flush flush;
    flush.path = path;
    if (auto id = identity(path))
        flush.id = *id;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        flush.folder = true;
        // One level only: a subfolder's own entries count as of its own flush.
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            auto id = identity(entry.path());
            if (!id)
                continue;
            Entry noted{entry.path().filename().string(), *id, entry.symlink_status(ec).type(), {}};
            if (noted.type == fs::file_type::symlink)
                noted.target = fs::read_symlink(entry.path(), ec);
            flush.entries.push_back(std::move(noted));
        }
    } else {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        flush.bytes = bytes.str();
    }
    return flush;
}

void PowerLoss::note(const fs::path& path) {
    if (!identity(path))
        return;  // a file flushed after its last name went
    Flush flush = flush_of(path);
    std::lock_guard lock(mutex_);
    flushes_.push_back(std::move(flush));
}

void PowerLoss::note_tree(const fs::path& folder) {
    initial_.push_back(flush_of(folder));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        auto type = entry.symlink_status(ec).type();
        if (type == fs::file_type::directory)
            note_tree(entry.path());
        else if (type == fs::file_type::regular)
            initial_.push_back(flush_of(entry.path()));
    }
}

// The map points into both lists instead of copying, so neither may grow until the rebuild ends.
void PowerLoss::leave_after(std::size_t n) const {
    std::map<Id, const Flush*> on_disk;
    for (const auto& flush : initial_)
        on_disk[flush.id] = &flush;
    {
        std::lock_guard lock(mutex_);
        // Later flushes overwrite earlier ones of the same identity: with a file flushed as 1 and
        // 3, n = 2 leaves the bytes of flush 1.
        for (std::size_t i = 0; i < n && i < flushes_.size(); ++i)
            on_disk[flushes_[i].id] = &flushes_[i];
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_, ec))
        fs::remove_all(entry.path(), ec);
    // A file with several names on disk gets them all, as links.
    std::map<Id, fs::path> made;
    auto fill = [&](auto& self, const fs::path& folder, const Id& id) -> void {
        auto listed = on_disk.find(id);
        if (listed == on_disk.end())
            return;  // a folder made but never flushed: its entries are lost
        for (const auto& entry : listed->second->entries) {
            fs::path path = folder / entry.name;
            if (entry.type == fs::file_type::directory) {
                fs::create_directory(path);
                self(self, path, entry.id);
            } else if (entry.type == fs::file_type::symlink) {
                fs::create_symlink(entry.target, path);
            } else if (auto first = made.find(entry.id); first != made.end()) {
                fs::create_hard_link(first->second, path);
            } else {
                // A listed file without a snapshot is still created, but empty: its name was
                // flushed, its bytes were not.
                auto content = on_disk.find(entry.id);
                std::ofstream out(path, std::ios::binary);
                if (content != on_disk.end())
                    out << content->second->bytes;
                made[entry.id] = path;
            }
        }
    };
    fill(fill, root_, root_id_);
}

}  // namespace testing_support
