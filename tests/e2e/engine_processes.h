// The engine processes of the app under test, as /proc and the app's log
// show them.
#pragma once

#include "e2e/app_process.h"
#include "e2e/process_tree.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace e2e {

// The living engine processes the app started.
inline std::vector<pid_t> engines_of(pid_t app) {
    std::vector<pid_t> engines;
    for (pid_t pid : descendants(app)) {
        if (command_name(pid) == "kesto")
            engines.push_back(pid);
    }
    return engines;
}

// How many loads of a model the app's log tells of so far.
inline std::size_t loads_logged(const DesktopHome& home) {
    const std::string logs = home.app_logs();
    std::size_t count = 0;
    for (auto at = logs.find(" loaded (cpu_only="); at != std::string::npos;
         at = logs.find(" loaded (cpu_only=", at + 1))
        ++count;
    return count;
}

}  // namespace e2e
