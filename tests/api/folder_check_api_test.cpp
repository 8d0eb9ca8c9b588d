/*
 * Checks how a folder path is judged usable or refused, first by calling folder_problem directly
 * and then through the system_check_folder command. The refusals under /proc and /sys rely on a
 * Linux system where those folders take no new entries.
 */
#include "api/folder_check_api.h"
#include "core/runtime.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;
using api::folder_check_api::folder_problem;

// The folder named in Settings: usable or not, and what the reason names.
TEST(FolderCheck, TellsWhyAFolderCannotHoldFiles) {
    testing_support::TempDir tmp;
    fs::create_directories(tmp / "existing");
    std::ofstream(tmp / "a-file") << "x";
    // The reason is a part of the expected message, looked at only when the path is refused.
    struct Case {
        std::string path;
        bool usable;
        std::string reason;
    };
    // Folders that don't exist yet count as usable when they could be created, here two levels
    // deep or reached through "..".
    const Case cases[] = {
        {(tmp / "existing").string(), true, ""},
        {(tmp / "missing" / "nested").string(), true, ""},
        {(tmp / "existing" / ".." / "new").string(), true, ""},
        {"Documents/Orvel", false, "\"Documents/Orvel\" is not a full path"},
        {"~/Orvel", false, "\"~/Orvel\" is not a full path"},
        {"", false, "is not a full path"},
        {(tmp / "a-file").string(), false, (tmp / "a-file").string() + " is a file, not a folder"},
        {(tmp / "a-file" / "below").string(), false, " is a file, not a folder"},
        // A folder that does not exist says so first, then why it can't be
        // made; an errno that names no real cause (procfs answers "No such
        // file or directory" for a folder it has) is left out.
        {"/proc/nope", false, "/proc/nope does not exist, and it can't be created in /proc"},
        {"/proc/nope/deeper", false,
         "/proc/nope/deeper does not exist, and it can't be created in /proc"},
        {"/sys/nope", false, "/sys/nope does not exist, and it can't be created in /sys ("},
        {"/proc", false, "/proc can't be written to"},
    };
    for (const Case& c : cases) {
        auto problem = folder_problem(c.path);
        // An unexpected refusal prints its message; value_or covers a path that was wrongly
        // accepted.
        EXPECT_EQ(!problem.has_value(), c.usable) << c.path << ": " << problem.value_or("");
        if (problem) {
            EXPECT_NE(problem->find(c.reason), std::string::npos) << c.path << ": " << *problem;
            EXPECT_EQ(problem->find("No such file or directory"), std::string::npos) << *problem;
        }
    }
    // The check leaves nothing behind: no probe, no folder created.
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    // A probe file left in the existing folder would show up in this count.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp / "existing"))
        ++entries;
    EXPECT_EQ(entries, 0u);
}

TEST(FolderCheck, TheCommandAnswersNullOrFolderUnusable) {
    core::Runtime runtime(1, 1);
    core::App app(runtime, {});
    core::CommandTable table;
    api::folder_check_api::add_folder_check_commands(table);
    core::Dispatcher dispatcher(app, std::move(table));
    testing_support::TempDir tmp;
    // The answer may come from another thread, so this blocks on a future; that also keeps the
    // promise, captured by reference, alive until the answer is set.
    auto ask = [&](const std::string& path) {
        std::promise<core::Answer> answered;
        auto answer = answered.get_future();
        EXPECT_TRUE(dispatcher.dispatch(
            {"system_check_folder", core::Json{{"path", path}}, "main",
             core::Responder([&](core::Answer a) { answered.set_value(std::move(a)); })}));
        return answer.get();
    };
    auto usable = ask(tmp.path().string());
    EXPECT_TRUE(usable.ok);
    EXPECT_EQ(usable.value, nullptr);
    auto refused = ask("/proc/nope");
    // ASSERT stops the test here, since the lines below read keys that the null value of a success
    // doesn't have.
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["code"], "folder_unusable");
    // Compared whole, unlike in the table above, so an errno text added at the end would fail.
    EXPECT_EQ(refused.value["message"],
              "/proc/nope does not exist, and it can't be created in /proc")
        << refused.value;
}

}  // namespace
