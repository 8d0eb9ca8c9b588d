// One holder of a recording's record among all the user's processes: the
// process that writes a record, or completes one an earlier run left, holds
// an exclusive lock (flock) on the lock file beside it, "<record>.lock", for
// as long as the record is there (the record itself is replaced by a rename
// at each step, so it cannot carry the lock). A record another living process
// holds is left to it; a process that ends lets its locks go, and the next
// start completes what it left. The lock file goes just before its record.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string_view>

namespace capture {

// What a record's name is followed by in its lock file's.
inline constexpr std::string_view kRecordLockSuffix = ".lock";

// The lock file of the record at `record`.
std::filesystem::path record_lock_path(const std::filesystem::path& record);

// Takes the lock of the record at `record` for this process, for as long as
// it runs or until release_record(): true once this process holds it (also
// when it already did), false when another living process holds it. The
// lock is not handed to the programs this process starts.
core::Result<bool> hold_record(const std::filesystem::path& record);

// Removes the lock file of a record this process holds and lets the lock go;
// nothing for a record it does not hold.
void release_record(const std::filesystem::path& record);

}  // namespace capture
