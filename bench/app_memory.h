// The memory of the application under test and of the processes it started
// (its web processes, the engine), as the benchmarks of the real app print it.
#pragma once

#include "e2e/process_tree.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// A process's memory from smaps_rollup: its proportional set size (shared
// pages split among their users), its private memory (its own pages, what it
// would give back on exit) and of that the pages it wrote (its heaps, which
// do not change with how many other processes map the same libraries), in
// MB; and its program's name.
struct Memory {
    double pss = 0;
    double private_mb = 0;
    double dirty_mb = 0;
    std::string name;
};

inline Memory memory_of(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream rollup(proc + "/smaps_rollup");
    Memory memory;
    for (std::string line; std::getline(rollup, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const double mb = std::atof(line.c_str() + colon + 1) / 1024.0;
        if (key == "Pss")
            memory.pss = mb;
        if (key == "Private_Clean" || key == "Private_Dirty")
            memory.private_mb += mb;
        if (key == "Private_Dirty")
            memory.dirty_mb = mb;
    }
    std::ifstream comm(proc + "/comm");
    std::getline(comm, memory.name);
    return memory;
}

// The WebKit web and network processes on the machine outside `ours`: with any, the shared
// libraries' pages are split among more users and PSS reads lower.
inline int other_webkit_processes(const std::vector<pid_t>& ours) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        std::ifstream comm(entry.path() / "comm");
        std::string program;
        std::getline(comm, program);
        // Web and network processes; not the WebDriver, which shares no WebKit
        // library.
        const bool webkit_process =
            program.rfind("WebKitWebProces", 0) == 0 || program.rfind("WebKitNetworkPr", 0) == 0;
        count += webkit_process && std::find(ours.begin(), ours.end(), pid) == ours.end();
    }
    return count;
}

// The sums print_memory reads: the app without the engine, and its web
// processes alone (the pages' share).
struct AppMemory {
    double pss = 0;
    double private_mb = 0;
    double dirty_mb = 0;
    double web_private_mb = 0;
    double web_dirty_mb = 0;
    // other WebKit processes on the machine (see other_webkit_processes)
    int other_webkit = 0;
};

// The app and each process it started, and the sums without the engine
// (whose model is the engine's, not the interface's).
struct AppReading {
    std::vector<Memory> processes;
    AppMemory sums;
};

inline AppReading read_app_memory(pid_t app) {
    std::vector<pid_t> pids{app};
    const auto started = e2e::descendants(app);
    pids.insert(pids.end(), started.begin(), started.end());
    AppReading reading;
    for (pid_t pid : pids) {
        const Memory memory = memory_of(pid);
        reading.processes.push_back(memory);
        AppMemory& sums = reading.sums;
        if (memory.name != "kesto") {
            sums.pss += memory.pss;
            sums.private_mb += memory.private_mb;
            sums.dirty_mb += memory.dirty_mb;
        }
        if (memory.name.rfind("WebKitWebProces", 0) == 0) {
            sums.web_private_mb += memory.private_mb;
            sums.web_dirty_mb += memory.dirty_mb;
        }
    }
    reading.sums.other_webkit = other_webkit_processes(pids);
    return reading;
}

// Prints read_app_memory's reading with how many other WebKit processes ran
// beside the app. Returns the sums.
inline AppMemory print_memory(const char* when, pid_t app) {
    const AppReading reading = read_app_memory(app);
    std::printf("memory %s (PSS / private / private dirty MB):", when);
    for (const Memory& memory : reading.processes)
        std::printf("  %s %.1f / %.1f / %.1f", memory.name.c_str(), memory.pss, memory.private_mb,
                    memory.dirty_mb);
    const AppMemory& sums = reading.sums;
    std::printf("  | app without the engine %.1f / %.1f / %.1f  (other WebKit processes: %d)\n",
                sums.pss, sums.private_mb, sums.dirty_mb, sums.other_webkit);
    std::fflush(stdout);
    return sums;
}

}  // namespace bench
