#include "core/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void touches_the_toolkit() {
    core::require_main_thread();
}

// A call off the main thread ends the process with the function's name; the
// claiming thread, and any thread before a claim, pass.
TEST(MainThreadDeathTest, ACallFromAnotherThreadAbortsNamingTheFunction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core::claim_main_thread();
            touches_the_toolkit();
            std::thread([] { touches_the_toolkit(); }).join();
            std::exit(0);
        },
        testing::KilledBySignal(SIGABRT), "touches_the_toolkit.*not on the main thread");
    EXPECT_EXIT(
        {
            std::thread([] { touches_the_toolkit(); }).join();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
