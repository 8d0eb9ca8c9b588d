// A start that cannot go on shows a window that says why, names the data
// folder and what to do, keeps every file, and goes on from "Try again" once
// the cause is gone, completing what the run before left; "Quit" ends it
// with status 101. A data folder of any
// path length starts, and a later start hands over to it.
#include "app_process.h"
#include "capture/recording_journal.h"
#include "core/sqlite.h"
#include "process_tree.h"
#include "support/beside_self.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/small_tmpfs.h"
#include "x_window.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;
using e2e::AppProcess;
using e2e::DesktopHome;
using namespace std::chrono_literals;

constexpr const char* kFailureTitle = "ORVEL couldn't start";

// A home whose data folder may be a small disk of its own.
struct Start {
    DesktopHome home;
    std::map<std::string, std::string> env = home.env();
    std::unique_ptr<testing_support::SmallTmpfs> disk;

    fs::path data_folder() const { return fs::path(env.at("XDG_DATA_HOME")) / "com.orvel.app"; }
    // The data folder on a small disk of its own, holding what the home's did.
    bool data_on_small_disk() {
        disk = std::make_unique<testing_support::SmallTmpfs>(16 * 1024 * 1024);
        if (!disk->mounted())
            return false;
        fs::copy(home.app_data_dir(), disk->path() / "com.orvel.app", fs::copy_options::recursive);
        env["XDG_DATA_HOME"] = disk->path().string();
        return true;
    }
    bool remount(unsigned long read_only) {
        return ::mount(nullptr, disk->path().c_str(), nullptr, MS_REMOUNT | read_only,
                       "size=16m,mode=0700") == 0;
    }
};

// The text of the start failure's window (its process's last argument)
// once it shows; empty when none shows.
std::string failure_window_text(std::string* window) {
    *window = e2e::shown_window(kFailureTitle);
    if (window->empty())
        return "";
    auto pid = testing_support::run_child({"/usr/bin/xdotool", "getwindowpid", *window}, "");
    if (pid.exit_code != 0)
        return "";
    auto args = e2e::command_line(std::stoi(pid.out));
    return args.empty() ? "" : args.back();
}

constexpr const char* kEarlierText = " Left by the run before.";

// A dictation the run before stopped with its text, not yet in the library:
// its record in the scratch folder of `start`'s home.
std::filesystem::path earlier_dictation(const Start& start) {
    setenv("XDG_CACHE_HOME", start.env.at("XDG_CACHE_HOME").c_str(), 1);
    capture::RecordingJournal record;
    record.file = capture::new_journal_path();
    record.kind = "dictation";
    record.started_at = "2026-12-16T10:00:00.000+00:00";
    record.stopped = true;
    record.live_finished = true;
    record.live_complete = true;
    record.text = kEarlierText;
    EXPECT_TRUE(capture::write_journal(record).ok());
    return record.file;
}

// How many of the library's dictations hold `text`.
std::int64_t dictations_saying(const fs::path& data_folder, const std::string& text) {
    auto db = sqlite::Connection::open_read_only(data_folder / "halvorn.db");
    if (!db.ok())
        return -1;
    auto query = db->prepare("SELECT count(*) FROM dictations WHERE trim(text) = trim(?1)");
    if (!query.ok())
        return -1;
    query->bind(1, std::string_view(text));
    if (!query->step().value_or(false))
        return -1;
    return query->column_int(0);
}

// Every file of the folder with its content.
std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] =
                testing_support::read_file(entry.path());
    }
    return files;
}

struct FailureCase {
    std::string name;
    // Makes the next start fail; false when this machine cannot (the test
    // is skipped).
    std::function<bool(Start&)> break_start;
    // What the window says, beyond the data folder's path.
    std::vector<std::string> said;
    // Takes the cause away before "Try again"; none: the user quits.
    std::function<void(Start&)> mend;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class StartFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartFailure, ShowsAWindowThatSaysWhyAndGoesOnOnceItCan) {
    Start start;
    testing_support::write_file(start.home.app_data_dir() / "Recordings" / "kept.txt",
                                "the user's");
    if (!GetParam().break_start(start))
        GTEST_SKIP() << "cannot make this start fail here";
    const auto before = files_of(start.data_folder());
    const fs::path record = earlier_dictation(start);

    AppProcess app({ORVEL_APP_BINARY}, start.env);
    std::string window;
    const std::string text = failure_window_text(&window);
    ASSERT_NE(window, "") << app.output();
    for (const auto& words : GetParam().said)
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n--- said:\n" << text;
    EXPECT_NE(text.find(start.data_folder().string()), std::string::npos) << text;
    EXPECT_NE(text.find("Your recordings, transcripts and library are kept as they are."),
              std::string::npos)
        << text;
    EXPECT_FALSE(app.wait_exit(0ms)) << "the start waits for the user's answer";
    EXPECT_TRUE(fs::exists(record)) << "the earlier run's record is left as it was";
    for (const auto& [name, content] : before)
        EXPECT_EQ(testing_support::read_file(start.data_folder() / name), content) << name;

    if (!GetParam().mend) {
        ASSERT_TRUE(e2e::request_close(std::stoul(window)));
        EXPECT_EQ(app.wait_exit(), 101) << app.output();
        return;
    }
    GetParam().mend(start);
    testing_support::run_child({"/usr/bin/xdotool", "windowfocus", "--sync", window}, "");
    testing_support::run_child({"/usr/bin/xdotool", "key", "--window", window, "Return"}, "");
    EXPECT_NE(e2e::shown_window("ORVEL"), "") << "the start went on\n" << app.output();
    // The start that went on completed what the run before left.
    EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(record); })) << app.output();
    EXPECT_EQ(dictations_saying(start.data_folder(), kEarlierText), 1);
    for (const auto& [name, content] : before)
        EXPECT_EQ(testing_support::read_file(start.data_folder() / name), content) << name;
    app.terminate();
    EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StartFailure,
    testing::Values(
        FailureCase{"AFullDataDisk",
                    [](Start& start) {
                        if (!start.data_on_small_disk())
                            return false;
                        testing_support::fill_up(start.disk->path());
                        return true;
                    },
                    {"Your disk is full, so ORVEL couldn't start.",
                     "Free up some space on the disk that holds ORVEL's folder, then click Try "
                     "again"},
                    [](Start& start) { fs::remove(start.disk->path() / "filler"); }},
        FailureCase{
            "AReadOnlyDataFolder",
            [](Start& start) { return start.data_on_small_disk() && start.remount(MS_RDONLY); },
            {"ORVEL couldn't start because it can't save to its folder:",
             "Make sure this folder isn't read-only and that you can write to it, then "
             "click Try again."},
            [](Start& start) { ASSERT_TRUE(start.remount(0)); }},
        FailureCase{"ADataFolderThatCannotBeMade",
                    [](Start& start) {
                        // A file where the data folder's parent should be.
                        testing_support::write_file(start.home.data_dir() / "blocked", "");
                        start.env["XDG_DATA_HOME"] = (start.home.data_dir() / "blocked").string();
                        return true;
                    },
                    {"ORVEL couldn't start: error while building the application: cannot create ",
                     "Click Try again. If this keeps happening, the log in that folder says more."},
                    [](Start& start) { fs::remove(start.home.data_dir() / "blocked"); }},
        FailureCase{"ALibraryThatIsNotADatabase",
                    [](Start& start) {
                        testing_support::write_file(start.home.app_data_dir() / "halvorn.db",
                                                    std::string(4096, 'x') + " not a database");
                        return true;
                    },
                    {"ORVEL couldn't start: Failed to setup app: error encountered during setup "
                     "hook: library init failed: "},
                    nullptr}),
    [](const auto& info) { return info.param.name; });

// A socket address holds 107 bytes of path; the data folder's path may be
// far longer.
TEST(StartWithALongHome, OpensItsMainWindowAndALaterStartHandsOver) {
    DesktopHome home;
    auto env = home.env();
    const fs::path long_home =
        fs::path(env.at("HOME")) / std::string(60, 'h') / std::string(60, 'o');
    fs::create_directories(long_home / ".local/share");
    fs::copy(home.app_data_dir(), long_home / ".local/share/com.orvel.app",
             fs::copy_options::recursive);
    env["HOME"] = long_home.string();
    env["XDG_DATA_HOME"] = (long_home / ".local/share").string();

    AppProcess app({ORVEL_APP_BINARY}, env);
    ASSERT_NE(e2e::shown_window("ORVEL"), "") << app.output();
    auto later = testing_support::run_child({ORVEL_APP_BINARY, "--autostart"}, "", env);
    EXPECT_EQ(later.exit_code, 0) << later.err;
    app.terminate();
    EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

}  // namespace
