// Runs a program to its end with given input and environment additions, and
// collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ChildResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// `env` entries are added to (or replace those of) this process's environment.
ChildResult run_child(const std::vector<std::string>& argv, const std::string& input,
                      const std::map<std::string, std::string>& env = {});

}  // namespace testing_support
