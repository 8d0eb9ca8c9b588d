// The process's peak resident memory and CPU time, for tests that bound what
// one step may cost.
#pragma once

#include "support/temp_dir.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

// "/proc/self" or "/proc/<pid>".
inline std::string proc_dir(std::optional<pid_t> pid) {
    return pid ? "/proc/" + std::to_string(*pid) : std::string("/proc/self");
}

// The peak resident memory (VmHWM) of this process or of `pid`, in KiB.
inline std::uint64_t peak_memory_kib(std::optional<pid_t> pid = std::nullopt) {
    std::istringstream status(read_file(proc_dir(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6));
    }
    return 0;
}

// Starts a new peak from the memory in use now.
inline void reset_peak_memory(std::optional<pid_t> pid = std::nullopt) {
    std::ofstream(proc_dir(pid) + "/clear_refs") << "5";
}

// The CPU time the calling thread has used so far.
inline std::chrono::microseconds thread_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto total = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return total(usage.ru_utime) + total(usage.ru_stime);
}

}  // namespace testing_support
