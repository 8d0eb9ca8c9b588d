#include "core/housekeeping.h"

#include "core/atomic_file.h"
#include "core/file_move.h"
#include "core/log.h"
#include "core/observability.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/uuid.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr const char* kHousekeepingLog = "halvorn::housekeeping";

// The entries of a folder (unreadable ones skipped), or the listing error.
core::Result<std::vector<fs::directory_entry>> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return core::AppError::from(ec).context("listing " + folder.string());
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(*it);
    }
    return entries;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

std::string entry_name(const fs::directory_entry& entry) {
    return core::unicode::to_valid_utf8(entry.path().filename().string());
}

// Whether an entry of a scratch folder is one that an earlier run derived
// and left there when it was killed: a working WAV ("<uuid>.wav": a
// conversion, a trimmed copy, a window), the ffmpeg log beside one, a
// live-meeting journal, an installer download.
bool is_derived_leftover(const std::string& name) {
    auto uuid_before = [&](std::string_view suffix) {
        return name.ends_with(suffix) &&
               core::is_uuid_text(std::string_view(name).substr(0, name.size() - suffix.size()));
    };
    if (uuid_before(".wav") || uuid_before(".ffmpeg-stderr.txt"))
        return true;
    if (name.starts_with("orvel-live-") && (name.ends_with(".pcm") || name.ends_with(".f32")))
        return true;
    return name.starts_with("update-") && core::is_uuid_text(std::string_view(name).substr(7));
}

// The temporary files of atomic saves in `folder` (none when it cannot be
// listed): plain files only, never a link or a folder of that name.
std::vector<fs::path> replacement_temps_in(const fs::path& folder) {
    std::vector<fs::path> temps;
    auto entries = list_folder(folder);
    if (!entries)
        return temps;
    for (const auto& entry : *entries) {
        std::error_code ec;
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec) &&
            core::is_replacement_temp_name(entry.path().filename().string()))
            temps.push_back(entry.path());
    }
    return temps;
}

// Temporary files of settings saves (and other atomic replacements) that a
// kill mid-write left in the data folder.
void remove_leftover_replacement_temps() {
    if (auto folder = paths::app_data_dir())
        housekeeping::remove_left_temporaries(replacement_temps_in(*folder));
}

void remove_old_daily_logs() {
    auto today = observability::daily_log_path();
    if (!today) {
        LOG_WARN(kHousekeepingLog, "log cleanup failed: {}", today.error().display());
        return;
    }
    auto entries = list_folder(today->parent_path());
    if (!entries) {
        LOG_WARN(kHousekeepingLog, "log cleanup failed: {}", entries.error().display());
        return;
    }
    for (const auto& entry : *entries) {
        std::string name = entry_name(entry);
        if (same_path(entry.path(), *today) || !name.starts_with("log_") ||
            !name.ends_with(".txt")) {
            continue;
        }
        LOG_DEBUG(kHousekeepingLog, "removing old log {}", entry.path().string());
        std::error_code ec;
        fs::remove(entry.path(), ec);
    }
}

}  // namespace

namespace paths {

void migrate_models() {
    auto local = local_data_dir();
    if (!local) {
        LOG_WARN(kHousekeepingLog, "model migration failed: {}", local.error().display());
        return;
    }
    auto models = models_dir();
    if (!models) {
        LOG_WARN(kHousekeepingLog, "model migration failed: {}", models.error().display());
        return;
    }
    std::error_code ec;
    if (same_path(*local, *models) || !fs::is_directory(*local, ec))
        return;
    auto entries = list_folder(*local);
    if (!entries)
        return;

    int moved = 0;
    for (const auto& entry : *entries) {
        std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec) ||
            !core::unicode::is_valid_utf8(name) || !model_id_from_file_name(name)) {
            continue;
        }
        fs::create_directories(*models, ec);
        if (ec) {
            LOG_WARN(kHousekeepingLog, "model migration failed: {}", ec.message());
            return;
        }
        fs::path target = *models / name;
        if (fs::exists(fs::symlink_status(target, ec))) {
            fs::remove(entry.path(), ec);
            continue;
        }
        if (core::move_file(entry.path(), target)) {
            ++moved;
        } else {
            LOG_WARN("halvorn::paths", "could not migrate model {}; leaving it in place", name);
        }
    }
    if (moved > 0)
        LOG_INFO(kHousekeepingLog, "moved {} model(s) into {}", moved, models->string());
}

}  // namespace paths

namespace housekeeping {

namespace {

// The files the library refers to, by the names it has them under (every
// spelling of such a path resolved, and where it is a symbolic link, the
// file it names too). A second name of one of them in scratch (a hard link
// an earlier run's keep left, a symbolic link) is not one of them: removing
// it loses nothing the library holds.
class LibraryFiles {
  public:
    explicit LibraryFiles(const std::vector<fs::path>& paths) {
        for (const auto& path : paths) {
            names_.insert(name_of(path));
            std::error_code ec;
            if (auto real = fs::weakly_canonical(path, ec); !ec)
                names_.insert(real);
        }
    }

    // Whether `path` is one of them or, for a folder, holds one.
    bool within(const fs::path& path) const {
        if (names_.empty())
            return false;
        if (is_one(path))
            return true;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(path, ec)))
            return false;
        fs::recursive_directory_iterator it(path, ec);
        for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (is_one(it->path()))
                return true;
        }
        return ec.value() != 0;  // a folder that cannot be read whole is kept
    }

  private:
    // The path with its folder's spelling resolved, the name itself kept.
    static fs::path name_of(const fs::path& path) {
        std::error_code ec;
        auto folder = fs::weakly_canonical(path.parent_path(), ec);
        return ec ? path.lexically_normal() : folder / path.filename();
    }
    bool is_one(const fs::path& path) const { return names_.contains(name_of(path)); }

    std::set<fs::path> names_;
};

}  // namespace

ScratchLeftovers list_scratch_leftovers() {
    auto folders = paths::scratch_folders();
    ScratchLeftovers leftovers;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const bool today = i == 0;
        auto entries = list_folder(folders[i]);
        if (!entries) {
            LOG_WARN(kHousekeepingLog, "temp cleanup failed: {}", entries.error().display());
            continue;
        }
        for (const auto& entry : *entries) {
            std::string name = entry_name(entry);
            // Raw recordings and recordings' records are settled by their own.
            if (paths::capture_kind_of(name) || paths::is_recording_record_name(name) ||
                (today && !is_derived_leftover(name)))
                continue;
            leftovers.entries.push_back(entry.path());
        }
        if (!today)
            leftovers.stale_folders.push_back(folders[i]);
    }
    return leftovers;
}

void remove_scratch_leftovers(const ScratchLeftovers& leftovers,
                              const ReferencedFiles& referenced) {
    // Asked only when there is something to remove: a start whose scratch
    // holds nothing neither queries the library nor looks at its files.
    std::optional<LibraryFiles> library_files;
    if (!leftovers.entries.empty()) {
        auto paths = referenced();
        if (!paths)
            return;
        library_files.emplace(*paths);
    }
    int removed = 0;
    for (const auto& entry : leftovers.entries) {
        if (library_files->within(entry)) {
            LOG_INFO(kHousekeepingLog, "keeping {}: the library refers to it", entry.string());
            continue;
        }
        std::error_code ec;
        fs::remove_all(entry, ec);
        if (ec)
            LOG_WARN(kHousekeepingLog, "could not remove {}: {}", entry.string(), ec.message());
        else
            ++removed;
    }
    for (const auto& folder : leftovers.stale_folders) {
        // Removed only once empty: what is kept there stays with it.
        LOG_DEBUG(kHousekeepingLog, "removing stale temp dir {}", folder.string());
        std::error_code ec;
        fs::remove(folder, ec);
    }
    if (removed > 0)
        LOG_INFO(kHousekeepingLog,
                 "removed {} file(s) that earlier runs left in the scratch folders", removed);
}

std::vector<fs::path> list_export_temporaries() {
    auto dirs = paths::export_dirs();
    if (!dirs)
        return {};
    std::vector<fs::path> folders = {dirs->export_dir / "Recordings",
                                     dirs->export_dir / "Transcripts"};
    if (dirs->mirror)
        folders.push_back(*dirs->mirror);
    std::vector<fs::path> temps;
    for (const auto& folder : folders) {
        auto found = replacement_temps_in(folder);
        temps.insert(temps.end(), found.begin(), found.end());
    }
    return temps;
}

void remove_left_temporaries(const std::vector<fs::path>& temporaries) {
    for (const auto& temp : temporaries)
        LOG_INFO(kHousekeepingLog, "removing {} left by an interrupted save", temp.string());
    core::remove_files_durably(temporaries);
}

void startup_cleanup() {
    paths::migrate_models();
    remove_leftover_replacement_temps();
    remove_old_daily_logs();
}

}  // namespace housekeeping
