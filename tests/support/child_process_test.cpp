#include "support/child_process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using testing_support::run_child;
using namespace std::chrono_literals;

// A program that prints nothing for a minute and more (a packager working out
// its dependencies on a busy machine) is read to its end, not cut off.
TEST(RunChild, WaitsForAProgramThatIsSilentForLong) {
    auto result =
        run_child({"/bin/sh", "-c", "echo started; sleep 65; echo done; echo to-err >&2"}, "");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "started\ndone\n");
    EXPECT_EQ(result.err, "to-err\n");
}

// At its time limit the program and what it started are killed, and the
// result says so.
TEST(RunChild, KillsAProgramAndItsChildrenAtTheLimit) {
    auto started = std::chrono::steady_clock::now();
    auto result =
        run_child({"/bin/sh", "-c", "sleep 300 & echo $!; echo begun >&2; wait"}, "", {}, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_NE(result.err.find("begun\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("/bin/sh did not end within 10 s"), std::string::npos) << result.err;
    ASSERT_NE(result.out, "");
    // Killed: gone, or a zombie until whoever adopted it reaps it.
    const std::string stat = "/proc/" + std::to_string(std::stoi(result.out)) + "/stat";
    auto helper_runs = [&] {
        std::string fields = testing_support::read_file(stat);
        auto state = fields.rfind(") ");
        return state != std::string::npos && fields.at(state + 2) != 'Z';
    };
    for (int i = 0; i < 200 && helper_runs(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(helper_runs()) << stat;
}

// A program that leaves a helper running with its output open has ended when
// it exits, and what it wrote before is kept; so is its input.
TEST(RunChild, EndsWithTheProgramNotWithTheHelperItLeft) {
    auto started = std::chrono::steady_clock::now();
    auto result = run_child({"/bin/sh", "-c", "cat; (sleep 30 &)"}, "read back\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "read back\n");
}

}  // namespace
