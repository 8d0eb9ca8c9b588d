// Runs a program to its end with given input and environment additions, and
// collects what it printed.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ChildResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
    bool timed_out = false;  // killed, with what it started, at the time limit
};

// `env` entries are added to (or replace those of) this process's environment.
// The program runs in a process group of its own; when it has not ended within
// `limit`, the group is killed and `err` ends with a line that says so. What
// the program left running that still holds its output is not waited for.
ChildResult run_child(const std::vector<std::string>& argv, const std::string& input,
                      const std::map<std::string, std::string>& env = {},
                      std::chrono::seconds limit = std::chrono::seconds(300));

}  // namespace testing_support
