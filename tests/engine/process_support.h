// Helpers for tests that start child processes: the fake engine installed
// under the name "kesto", and bounded waits on other processes.
#pragma once

#include "support/build_files.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace engine_test {

namespace fs = std::filesystem;

using testing_support::eventually;
using testing_support::kHangBound;

// The fake engine script copied into `dir` as an executable named "kesto".
inline fs::path install_fake_kesto(const fs::path& dir) {
    fs::path target = dir / "kesto";
    fs::copy_file(testing_support::source_dir() / "tests/engine/fixtures/fake_kesto.sh", target,
                  fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return target;
}

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
inline bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

// The process id a fake engine wrote to its pid file, once it is there.
inline pid_t read_pid_file(const fs::path& file) {
    pid_t pid = -1;
    eventually([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid);
    });
    return pid;
}

}  // namespace engine_test
