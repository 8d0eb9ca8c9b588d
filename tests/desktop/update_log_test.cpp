#include "desktop/update_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Lines of `size` bytes each (the line feed included).
std::string lines_of(std::size_t count, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::string(size - 1, 'a' + i % 26) + "\n";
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
