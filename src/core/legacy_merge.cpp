#include "core/legacy_merge.h"

#include "core/file_move.h"
#include "core/log.h"
#include "core/paths.h"

#include <vector>

namespace paths {

namespace {

constexpr const char* kPathsTarget = "halvorn::paths";

bool is_real_dir(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

core::Result<void> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::AppError::from(ec).context("creating " + folder.string());
    return core::Ok{};
}

}  // namespace

core::Result<std::size_t> move_tree(const fs::path& source, const fs::path& target, bool top_level) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return std::size_t{0};
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }

    std::size_t moved = 0;
    for (const auto& entry : entries) {
        fs::path name = entry.path().filename();
        fs::path from = entry.path();
        fs::path to = target / name;
        if (top_level && name == "EBWebView") continue;

        auto to_status = fs::symlink_status(to, ec);
        bool to_exists = fs::exists(to_status);
        if (is_real_dir(entry)) {
            if (to_exists && fs::is_directory(to_status)) {
                moved += ORVEL_TRY(move_tree(from, to, false));
                fs::remove(from, ec);  // only when emptied
            } else if (to_exists) {
                LOG_WARN(kPathsTarget, "not migrating directory {}: a file blocks {}", from.string(),
                         to.string());
            } else {
                ORVEL_TRY_VOID(create_folder(target));
                fs::rename(from, to, ec);
                if (!ec) {
                    ++moved;
                    continue;
                }
                fs::create_directories(to, ec);
                if (ec) continue;
                moved += ORVEL_TRY(move_tree(from, to, false));
                fs::remove(from, ec);
            }
            continue;
        }

        if (to_exists) continue;  // both copies remain
        ORVEL_TRY_VOID(create_folder(target));
        if (core::move_file(from, to)) {
            ++moved;
        } else {
            LOG_WARN(kPathsTarget, "could not migrate {}; leaving it in place", from.string());
        }
    }
    return moved;
}

void migrate_identifier_data() {
    auto data = app_data_dir();
    if (!data) {
        LOG_WARN("halvorn", "identifier data migration failed: {}", data.error().display());
        return;
    }
    auto local = local_data_dir();
    if (!local) {
        LOG_WARN("halvorn", "identifier data migration failed: {}", local.error().display());
        return;
    }
    std::vector<fs::path> current = {*data};
    if (local->lexically_normal() != data->lexically_normal()) current.push_back(*local);

    std::size_t total = 0;
    for (const auto& folder : current) {
        fs::path old = folder.parent_path() / kLegacyIdentifier;
        std::error_code ec;
        if (old.lexically_normal() == folder.lexically_normal() || !fs::is_directory(old, ec)) {
            continue;
        }
        auto moved = move_tree(old, folder, true);
        if (moved) {
            total += *moved;
        } else {
            LOG_WARN(kPathsTarget, "identifier migration into {} failed: {}", folder.string(),
                     moved.error().display());
        }
    }
    if (total > 0) {
        LOG_INFO("halvorn", "migrated {} item(s) from the legacy {} data roots", total,
                 kLegacyIdentifier);
    }
}

}  // namespace paths
