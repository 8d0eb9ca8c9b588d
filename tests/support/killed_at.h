// Runs a step in a child process killed with SIGKILL at a point in time, as
// a crash would end it, for the tests of what a kill at any instant leaves.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace testing_support {

// Runs `step` in a child killed with SIGKILL after `delay` (never, when
// none), and waits for it; a child left alone must succeed.
inline void killed_at(std::optional<std::chrono::microseconds> delay,
                      const std::function<bool()>& step) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(step() ? 0 : 1);
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!delay) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace testing_support
