// The library database file "halvorn.db": a daily backup before it is opened,
// the connection settings, and the numbered schema migrations.
#pragma once

#include "core/error.h"
#include "core/sqlite.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace data::init {

namespace fs = std::filesystem;

// The migration scripts; version n is the n-th.
extern const std::vector<std::string_view> MIGRATIONS;

// Backs up, opens and migrates the library in the application data folder.
core::Result<sqlite::Connection> open_library();

// Opens `database` with the library's connection settings and brings its
// schema to the newest version.
core::Result<sqlite::Connection> open_and_migrate(const fs::path& database);

// Today's copy of `database` in `backups` (one per local day), then keeps the
// seven newest copies. Failures are logged, never returned.
void backup_library(const fs::path& database, const fs::path& backups);

// The daily copies among a folder's entries: (date "%Y%m%d", path), in the
// folder's order. Other entries are skipped.
std::vector<std::pair<std::string, fs::path>> list_backups(const fs::path& backups);

}  // namespace data::init
