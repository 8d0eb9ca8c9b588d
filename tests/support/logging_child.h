// Runs part of a test in a forked child process that sets up logging of its
// own: the logger is process-wide and can be set up once per process. The
// child reports through files the parent reads afterwards, and through its
// exit code; gtest assertions inside the child are not seen by the parent.
#pragma once

#include "core/log.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// Where one child leaves its outputs, inside a test's temporary folder.
struct LoggingChild {
    explicit LoggingChild(const TempDir& dir)
        : log_file(dir / "logs" / "log_test.txt"), stdout_file(dir / "stdout.txt") {}

    std::filesystem::path log_file;     // the child's JSON log (its folder is created by init)
    std::filesystem::path stdout_file;  // what the child wrote to standard output
};

// Ends the child with code 2 and `what` on standard error unless `ok`.
inline void child_expect(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "child check failed: %s\n", what);
    std::fflush(stderr);
    std::_Exit(2);
}

// Child side: sets ORVEL_LOG to `filter` (unsets it when absent), sends
// standard output to the stdout file and sets up logging on the log file.
inline void start_child_logging(const LoggingChild& child,
                                const std::optional<std::string>& filter) {
    if (filter) {
        setenv(core::log::kFilterVariable, filter->c_str(), 1);
    } else {
        unsetenv(core::log::kFilterVariable);
    }
    int out = ::open(child.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    child_expect(out >= 0 && ::dup2(out, STDOUT_FILENO) >= 0, "redirect standard output");
    ::close(out);
    auto started = core::log::init(child.log_file);
    child_expect(started.ok(), "logging init");
}

// Runs `body` in a child with logging started as above; the child must exit
// with code 0 and its standard error must contain a match of `stderr_regex`.
inline void run_logging_child(const LoggingChild& child, const std::optional<std::string>& filter,
                              const std::function<void()>& body,
                              const std::string& stderr_regex = "") {
    EXPECT_EXIT(
        {
            start_child_logging(child, filter);
            body();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), stderr_regex);
}

// The file's lines without their line feeds.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::istringstream text(read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace testing_support
