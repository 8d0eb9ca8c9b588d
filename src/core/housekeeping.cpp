#include "core/housekeeping.h"

#include "core/atomic_file.h"
#include "core/file_move.h"
#include "core/log.h"
#include "core/observability.h"
#include "core/paths.h"
#include "core/unicode.h"

#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "halvorn::housekeeping";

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

void remove_stale_scratch_folders() {
    fs::path today = paths::temp_dir();
    fs::path base = paths::temp_base_dir();
    auto entries = list_folder(base);
    if (!entries) {
        LOG_WARN(kTarget, "temp cleanup failed: {}", entries.error().display());
        return;
    }
    for (const auto& entry : *entries) {
        std::string name = entry.path().filename().string();
        if (same_path(entry.path(), today) || !core::unicode::is_valid_utf8(name) ||
            !name.starts_with("halvorn_tmp_")) {
            continue;
        }
        LOG_DEBUG(kTarget, "removing stale temp dir {}", entry.path().string());
        std::error_code ec;
        fs::remove_all(entry.path(), ec);
        if (ec)
            LOG_WARN(kTarget, "could not remove {}: {}", entry.path().string(), ec.message());
    }
}

void remove_leftover_live_journals() {
    auto entries = list_folder(paths::temp_dir());
    if (!entries)
        return;
    int removed = 0;
    for (const auto& entry : *entries) {
        std::string name = entry_name(entry);
        if (!name.starts_with("orvel-live-") ||
            !(name.ends_with(".pcm") || name.ends_with(".f32"))) {
            continue;
        }
        std::error_code ec;
        if (fs::remove(entry.path(), ec) && !ec)
            ++removed;
    }
    if (removed > 0) {
        LOG_INFO(kTarget, "removed {} live journal file(s) left by an earlier session", removed);
    }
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
        LOG_INFO(kTarget, "removing {} left by an interrupted save", entry.path().string());
        fs::remove(entry.path(), ec);
        if (ec)
            LOG_WARN(kTarget, "could not remove {}: {}", entry.path().string(), ec.message());
    }
}

void remove_old_daily_logs() {
    auto today = observability::daily_log_path();
    if (!today) {
        LOG_WARN(kTarget, "log cleanup failed: {}", today.error().display());
        return;
    }
    auto entries = list_folder(today->parent_path());
    if (!entries) {
        LOG_WARN(kTarget, "log cleanup failed: {}", entries.error().display());
        return;
    }
    for (const auto& entry : *entries) {
        std::string name = entry_name(entry);
        if (same_path(entry.path(), *today) || !name.starts_with("log_") ||
            !name.ends_with(".txt")) {
            continue;
        }
        LOG_DEBUG(kTarget, "removing old log {}", entry.path().string());
        std::error_code ec;
        fs::remove(entry.path(), ec);
    }
}

}  // namespace

namespace paths {

void migrate_models() {
    auto local = local_data_dir();
    if (!local) {
        LOG_WARN(kTarget, "model migration failed: {}", local.error().display());
        return;
    }
    auto models = models_dir();
    if (!models) {
        LOG_WARN(kTarget, "model migration failed: {}", models.error().display());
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
            LOG_WARN(kTarget, "model migration failed: {}", ec.message());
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
        LOG_INFO(kTarget, "moved {} model(s) into {}", moved, models->string());
}

}  // namespace paths

namespace housekeeping {

void startup_cleanup() {
    paths::migrate_models();
    remove_stale_scratch_folders();
    remove_leftover_live_journals();
    remove_leftover_replacement_temps();
    remove_old_daily_logs();
}

}  // namespace housekeeping
