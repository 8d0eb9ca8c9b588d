#include "core/legacy_merge.h"

#include "core/file_move.h"
#include "core/log.h"
#include "core/paths.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
    if (ec)
        return core::AppError::from(ec).context("creating " + folder.string());
    return core::Ok{};
}

// SQLite keeps a database's recent writes in files beside it; they belong to
// that database only.
constexpr std::array<std::string_view, 3> kSqliteSidecars = {"-wal", "-shm", "-journal"};

// The database a sidecar file belongs to, when `name` is one.
std::optional<std::string> sidecar_owner(const std::string& name) {
    for (auto suffix : kSqliteSidecars) {
        if (name.size() > suffix.size() && name.ends_with(suffix))
            return name.substr(0, name.size() - suffix.size());
    }
    return std::nullopt;
}

bool exists_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Moves the file `name` from `source` to `target`, a database together with
// its sidecars, and only where neither it nor a sidecar of its name exists:
// a log never lands beside a database it does not belong to. The database
// goes first, so a crash between the moves leaves a database without its
// log, never a log waiting for the next database of that name. Returns how
// many files moved.
std::size_t move_file_group(const fs::path& source, const fs::path& target, const std::string& name,
                            const std::vector<std::string>& sidecars) {
    for (auto suffix : kSqliteSidecars) {
        if (exists_at(target / (name + std::string(suffix)))) {
            LOG_WARN(kPathsTarget, "not migrating {}: {} already has a log file of that name",
                     (source / name).string(), target.string());
            return 0;
        }
    }
    if (!core::move_file(source / name, target / name)) {
        LOG_WARN(kPathsTarget, "could not migrate {}; leaving it in place",
                 (source / name).string());
        return 0;
    }
    std::size_t moved = 1;
    for (const auto& sidecar : sidecars) {
        if (core::move_file(source / sidecar, target / sidecar)) {
            ++moved;
        } else {
            LOG_WARN(kPathsTarget, "could not migrate {} with its database",
                     (source / sidecar).string());
        }
    }
    return moved;
}

}  // namespace

core::Result<std::size_t> move_tree(const fs::path& source, const fs::path& target,
                                    bool top_level) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec)
        return std::size_t{0};
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(*it);
    }

    // The databases that have sidecar files beside them.
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.path().filename().string());
    std::map<std::string, std::vector<std::string>> sidecars_of;
    for (const auto& name : names) {
        if (auto owner = sidecar_owner(name); owner && names.contains(*owner)) {
            sidecars_of[*owner].push_back(name);
        }
    }

    std::size_t moved = 0;
    for (const auto& entry : entries) {
        fs::path name = entry.path().filename();
        fs::path from = entry.path();
        fs::path to = target / name;
        if (top_level && name == "EBWebView")
            continue;

        auto to_status = fs::symlink_status(to, ec);
        bool to_exists = fs::exists(to_status);
        if (is_real_dir(entry)) {
            if (to_exists && fs::is_directory(to_status)) {
                moved += ORVEL_TRY(move_tree(from, to, false));
                fs::remove(from, ec);  // only when emptied
            } else if (to_exists) {
                LOG_WARN(kPathsTarget, "not migrating directory {}: a file blocks {}",
                         from.string(), to.string());
            } else {
                ORVEL_TRY_VOID(create_folder(target));
                fs::rename(from, to, ec);
                if (!ec) {
                    ++moved;
                    continue;
                }
                fs::create_directories(to, ec);
                if (ec)
                    continue;
                moved += ORVEL_TRY(move_tree(from, to, false));
                fs::remove(from, ec);
            }
            continue;
        }

        if (auto owner = sidecar_owner(name.string())) {
            // Moves with its database; a log without one stays where it is.
            if (!names.contains(*owner)) {
                LOG_WARN(kPathsTarget, "not migrating {}: its database is not beside it",
                         from.string());
            }
            continue;
        }
        if (to_exists)
            continue;  // both copies remain
        ORVEL_TRY_VOID(create_folder(target));
        auto sidecars = sidecars_of[name.string()];
        moved += move_file_group(source, target, name.string(), sidecars);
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
    if (local->lexically_normal() != data->lexically_normal())
        current.push_back(*local);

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
