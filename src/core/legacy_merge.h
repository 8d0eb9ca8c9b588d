// Moving what an earlier version of the app left under its old identifier
// into the current per-user folders, never overwriting anything.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace paths {

// The identifier that named the per-user folders of earlier versions.
inline constexpr std::string_view kLegacyIdentifier = "com.ostrel.halvorn";

// Moves whatever is still in the old folders into the current ones. Problems
// are logged; nothing is returned.
void migrate_identifier_data();

// Moves the content of `source` into `target`: folders merge, existing
// targets are never overwritten (both copies stay). A SQLite database moves
// together with its -wal, -shm and -journal files or not at all; a log file
// without its database is left in place. At the top level the
// web view's data folder is left alone. Returns how many items were moved,
// or the error of a target folder that could not be created.
core::Result<std::size_t> move_tree(const std::filesystem::path& source,
                                    const std::filesystem::path& target, bool top_level);

}  // namespace paths
