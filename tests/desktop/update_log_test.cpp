#include "desktop/update_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <regex>
#include <thread>
#include <vector>

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Lines of `size` bytes each (the line feed included).
std::string lines_of(std::size_t count, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += std::string(size - 1, 'a' + i % 26) + "\n";
    return text;
}

TEST(UpdateLog, LineLayout) {
    TempDir tmp;
    update_log::append_to_file(tmp / "updates.log", "app:launch", "version=1.2.3");
    update_log::append_to_file(tmp / "updates.log", "check:next", "");
    std::string text = read_file(tmp / "updates.log");
    std::regex layout(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d  app:launch  version=1\.2\.3\n)"
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d  check:next  \n)");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST(UpdateLog, CutOnlyAboveTheLimitToWholeLines) {
    TempDir tmp;
    auto file = tmp / "updates.log";
    // Exactly at the limit: kept whole.
    std::string at_limit = lines_of(64, 1024);
    ASSERT_EQ(at_limit.size(), update_log::kCutAbove);
    write_file(file, at_limit);
    update_log::append_to_file(file, "t", "d");
    EXPECT_TRUE(read_file(file).starts_with(at_limit));

    // One byte over: the lines that start within the last 32,768 bytes stay.
    std::string over = "x" + at_limit;
    write_file(file, over);
    update_log::append_to_file(file, "t", "d");
    std::string text = read_file(file);
    EXPECT_TRUE(text.starts_with(at_limit.substr(at_limit.size() - 32 * 1024))) << text.size();
    EXPECT_LE(text.size(), update_log::kKeepAtMost + 100);
}

TEST(UpdateLog, NoLineStartInTheKeptPartLeavesOnlyTheNewLine) {
    TempDir tmp;
    auto file = tmp / "updates.log";
    write_file(file, std::string(70'000, 'a') + "\n");
    update_log::append_to_file(file, "t", "d");
    std::string text = read_file(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(text.ends_with("  t  d\n"));
}

TEST(UpdateLog, InvalidUtf8IsNeverCut) {
    TempDir tmp;
    auto file = tmp / "updates.log";
    std::string binary = std::string(70'000, 'a') + "\xff\n";
    write_file(file, binary);
    update_log::append_to_file(file, "t", "d");
    EXPECT_TRUE(read_file(file).starts_with(binary));
}

}  // namespace

// Appends from several threads at the moment the file is cut: every line
// whose append has returned is in the file (a cut keeps far more than one
// round of lines).
TEST(UpdateLog, CutsLoseNoLineAppendedMeanwhile) {
    TempDir tmp;
    auto file = tmp / "updates.log";
    constexpr int kWriters = 6;
    constexpr int kLines = 8;
    for (int round = 0; round < 150; ++round) {
        // Just below the limit: the first append of the round cuts.
        write_file(file, lines_of(63, 1024) + std::string(1000, 'p') + "\n");
        std::atomic<bool> go{false};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                while (!go.load())
                    std::this_thread::yield();
                for (int n = 0; n < kLines; ++n)
                    update_log::append_to_file(file, "r" + std::to_string(round),
                                               std::to_string(w) + "-" + std::to_string(n));
            });
        }
        go = true;
        for (auto& writer : writers)
            writer.join();
        std::string text = read_file(file);
        for (int w = 0; w < kWriters; ++w) {
            for (int n = 0; n < kLines; ++n) {
                std::string line = "  r" + std::to_string(round) + "  " + std::to_string(w) + "-" +
                                   std::to_string(n) + "\n";
                ASSERT_NE(text.find(line), std::string::npos)
                    << "round " << round << " lost" << line;
            }
        }
    }
}

// Killed at any moment while cutting, the log holds whole lines only.
TEST(UpdateLog, KillDuringCutLeavesWholeLines) {
    TempDir tmp;
    auto file = tmp / "updates.log";
    std::string oversized = lines_of(70, 1024);
    write_file(file, oversized);
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Puts the oversized file back whole (written aside, then renamed
            // in) and appends a short line, so that every append cuts.
            auto aside = tmp / "aside";
            for (;;) {
                auto fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    (void)!::write(fd, oversized.data(), oversized.size());
                    ::close(fd);
                    ::rename(aside.c_str(), file.c_str());
                }
                update_log::append_to_file(file, "t", "d");
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::string text = read_file(file);
        ASSERT_FALSE(text.empty()) << "round " << round;
        ASSERT_TRUE(text.ends_with("\n")) << "round " << round;
    }
}
