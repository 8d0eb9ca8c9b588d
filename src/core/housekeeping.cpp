#include "core/housekeeping.h"

#include "core/atomic_file.h"
#include "core/file_move.h"
#include "core/log.h"
#include "core/observability.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/uuid.h"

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

// Removes what earlier runs left in the scratch folders: the derived files
// of today's, and the folders of other days whole, except the raw
// recordings of interrupted captures that could not be settled (they stay
// for the next start).
void remove_scratch_leftovers() {
    auto folders = paths::scratch_folders();
    int removed = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const bool today = i == 0;
        auto entries = list_folder(folders[i]);
        if (!entries) {
            LOG_WARN(kHousekeepingLog, "temp cleanup failed: {}", entries.error().display());
            continue;
        }
        for (const auto& entry : *entries) {
            std::string name = entry_name(entry);
            if (paths::capture_kind_of(name) || (today && !is_derived_leftover(name)))
                continue;
            std::error_code ec;
            fs::remove_all(entry.path(), ec);
            if (ec)
                LOG_WARN(kHousekeepingLog, "could not remove {}: {}", entry.path().string(),
                         ec.message());
            else
                ++removed;
        }
        if (!today) {
            LOG_DEBUG(kHousekeepingLog, "removing stale temp dir {}", folders[i].string());
            std::error_code ec;
            fs::remove(folders[i], ec);
        }
    }
    if (removed > 0)
        LOG_INFO(kHousekeepingLog,
                 "removed {} file(s) that earlier runs left in the scratch folders", removed);
}

// Temporary files of settings saves (and other atomic replacements) that a
// kill mid-write left in the data folder.
void remove_leftover_replacement_temps() {
    auto folder = paths::app_data_dir();
    if (!folder)
        return;
    auto entries = list_folder(*folder);
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        std::error_code ec;
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec) ||
            !core::is_replacement_temp_name(entry.path().filename().string())) {
            continue;
        }
        LOG_INFO(kHousekeepingLog, "removing {} left by an interrupted save",
                 entry.path().string());
        fs::remove(entry.path(), ec);
        if (ec)
            LOG_WARN(kHousekeepingLog, "could not remove {}: {}", entry.path().string(),
                     ec.message());
    }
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

void startup_cleanup() {
    paths::migrate_models();
    remove_scratch_leftovers();
    remove_leftover_replacement_temps();
    remove_old_daily_logs();
}

}  // namespace housekeeping
