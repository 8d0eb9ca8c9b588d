// A program started to outlive this process: in a session of its own, with
// standard streams on the null device, no other descriptor of this process,
// no death signal and never waited for.
// The self-updater starts a verified installer this way just before the
// application exits.
#pragma once

#include "core/error.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform::process {

// The started process's id. The error carries the operating system's reason
// (also when the program could not be executed).
core::Result<pid_t> spawn_detached(const std::filesystem::path& program,
                                   const std::vector<std::string>& args);

}  // namespace platform::process
