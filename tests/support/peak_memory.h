// The process's peak resident memory and CPU time, for tests that bound what
// one step may cost.
#pragma once

#include "support/temp_dir.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// The process's peak resident memory (VmHWM), in KiB.
inline std::uint64_t peak_memory_kib() {
    std::istringstream status(read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6));
    }
    return 0;
}

// Starts a new peak from the memory in use now.
inline void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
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
