// Files of the build named to the programs that run from the build folder:
// each path is given relative to the running program's own folder and
// resolved when it runs, so that compile commands name no folder of the
// checkout and the compiler cache serves every clone on the machine.
#pragma once

#include <unistd.h>

#include <climits>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace build_paths {

// `relative` resolved against the folder of the running program; the text
// lives as long as the program.
inline const char* beside_self(const char* relative) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    const std::filesystem::path folder =
        std::filesystem::path(std::string(self, length)).parent_path();
    static std::mutex mutex;
    static std::deque<std::string> paths;
    std::lock_guard lock(mutex);
    return paths.emplace_back((folder / relative).lexically_normal().string()).c_str();
}

}  // namespace build_paths
