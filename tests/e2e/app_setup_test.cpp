// The real application's set-up under a fresh home: its steps in order, the
// library file it leaves, the start-with-session decision and the main
// window, and the difference between a step that stops the start and one that
// only warns.
#include "app_process.h"
#include "core/sqlite.h"
#include "support/beside_self.h"
#include "support/child_process.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;
using namespace std::chrono_literals;

// "LEVEL message" of each line of every daily log in the folder.
std::vector<std::string> log_messages(const fs::path& folder) {
    std::vector<std::string> messages;
    // Order holds within one log file only; the folder's files come in whatever order the iterator
    // gives.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with("log_"))
            continue;
        std::istringstream lines(testing_support::read_file(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            // Each line is one JSON event: {"level":"INFO","fields":{"message":"logging to /x"}}
            // becomes "INFO logging to /x".
            Json event = Json::parse(line);
            messages.push_back(event["level"].get<std::string>() + " " +
                               event["fields"]["message"].get<std::string>());
        }
    }
    return messages;
}

// Where each expected message prefix is first found in `messages`; -1 when missing.
std::vector<long> positions(const std::vector<std::string>& messages,
                            const std::vector<std::string>& prefixes) {
    std::vector<long> found;
    for (const auto& prefix : prefixes) {
        // Each search begins again at the first message, so the result does not depend on the
        // order of the prefixes. With messages {"INFO a", "INFO b"} and prefixes {"INFO b", "INFO
        // z"} the result is {1, -1}.
        auto at = std::find_if(messages.begin(), messages.end(),
                               [&](const std::string& m) { return m.starts_with(prefix); });
        found.push_back(at == messages.end() ? -1 : at - messages.begin());
    }
    return found;
}

std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    // Iterating a missing folder would throw, so a folder that was never made counts as empty.
    if (!fs::exists(folder, ec))
        return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Starts the program, waits for its main window and ends it as the session would.
void start_and_stop(const DesktopHome& home) {
    AppProcess app({ORVEL_APP_BINARY}, home.env());
    // A failed assertion here only leaves this helper; the calling test goes on with its own
    // checks.
    ASSERT_FALSE(e2e::shown_window("ORVEL").empty()) << app.output();
    app.terminate();
    // Waiting for the exit matters to the callers: they read the logs and start again under the
    // same home, where a running instance would take over the new start. An empty result fails
    // here just as a wrong code does.
    ASSERT_EQ(app.wait_exit(), 0) << app.output();
}

TEST(AppSetup, AFreshStartRunsItsStepsInOrderAndASecondStartBacksUpOnce) {
    DesktopHome home;
    start_and_stop(home);

    const fs::path data = home.app_data_dir();
    const std::string version = ORVEL_APP_VERSION;
    // Read before the second start, so the messages are those of the first one alone.
    auto messages = log_messages(data);
    auto at =
        positions(messages, {"INFO logging to ", "INFO Halvorn starting (v" + version + ")",
                             "INFO update app:launch: version=" + version,
                             "INFO autostart: launched_by_windows=false, shown_after_update=false, "
                             "start_with_windows=on, entry registered",
                             "INFO meet-link token generated (settings.json → meet.token)",
                             "INFO library database ready at " + (data / "halvorn.db").string()});
    // Sorted positions beginning with 0 also prove that no message is missing: a -1 after the
    // first place breaks the order, as in {0, 1, -1, 4}. Other messages may stand between the
    // expected ones.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.front() == 0) << Json(at) << "\n"
                                                                         << Json(messages).dump(1);
    EXPECT_NE(
        testing_support::read_file(data / "updates.log").find("  app:launch  version=" + version),
        std::string::npos);
    EXPECT_TRUE(fs::exists(home.env().at("XDG_CONFIG_HOME") + "/autostart/com.orvel.app.desktop"));

    {
        // The inner scope ends the connection and its statements before the second start uses the
        // same file.
        auto db = sqlite::Connection::open_read_only(data / "halvorn.db");
        ASSERT_TRUE(db.ok());
        auto versions = db->prepare("SELECT version FROM schema_migrations ORDER BY version");
        std::vector<std::int64_t> applied;
        // A failed step ends the loop just as the last row does; the comparison below then shows
        // the rows that are missing.
        while (versions->step().value_or(false))
            applied.push_back(versions->column_int(0));
        // The whole list is compared, so a new migration has to be added here too.
        EXPECT_EQ(applied, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        auto mode = db->prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode->step().value_or(false));
        // SQLite keeps WAL mode in the database file, so this separate connection sees what the
        // app set.
        EXPECT_EQ(mode->column_text(0), "wal");
    }
    EXPECT_EQ(files_in(data / "backups"), 0u) << "nothing to back up on a fresh start";

    start_and_stop(home);
    // The second start finds the library the first one left, which gives it something to back up.
    EXPECT_EQ(files_in(data / "backups"), 1u);
}

TEST(AppSetup, ALibraryThatIsNotADatabaseStopsTheStartBeforeAnyOfItsWindows) {
    DesktopHome home;
    // Written before the start, so the app finds this file instead of making its own. It begins
    // with "x" and not with the header SQLite expects.
    testing_support::write_file(home.app_data_dir() / "halvorn.db",
                                std::string(4096, 'x') + " not a database");
    AppProcess app({ORVEL_APP_BINARY}, home.env());
    // The start's failure shows in a window of its own; closed, the start ends.
    const std::string failure = e2e::shown_window("ORVEL couldn't start");
    ASSERT_NE(failure, "") << app.output();
    // The window id is text, and std::stoul throws on an empty string, so the assertion above has
    // to come first.
    ASSERT_TRUE(e2e::request_close(std::stoul(failure)));
    // A start that failed ends with 101, unlike the 0 of a normal stop. The output and logs are
    // read only after this wait, when the program has finished writing.
    EXPECT_EQ(app.wait_exit(), 101);
    const std::string reason =
        "Failed to setup app: error encountered during setup hook: library init failed: ";
    EXPECT_NE(app.output().find(reason), std::string::npos) << app.output();

    auto messages = log_messages(home.app_data_dir());
    // The autostart step comes before the library step, so its line must be there although the
    // start failed. Checking at[0] for -1 is enough, since at[1] has to be greater.
    auto at = positions(messages, {"INFO autostart: ", "ERROR " + reason});
    EXPECT_TRUE(at[0] >= 0 && at[1] > at[0]) << Json(messages).dump(1);
    // The first window would have made the web view's data folder.
    EXPECT_FALSE(fs::exists(home.app_data_dir() / "webview"));
}

TEST(AppSetup, AStartWithSessionEntryThatCannotBeWrittenOnlyWarns) {
    DesktopHome home;
    // A file where the autostart folder should be.
    testing_support::write_file(home.env().at("XDG_CONFIG_HOME") + "/autostart", "");
    // This helper already requires the main window and exit code 0, which shows that the start was
    // not stopped.
    start_and_stop(home);
    auto messages = log_messages(home.app_data_dir());
    // The failure is told in the autostart line itself, at INFO level, where a good start says
    // "entry registered". The library line after it shows that the later steps still ran.
    auto at = positions(messages, {"INFO autostart: launched_by_windows=false, "
                                   "shown_after_update=false, start_with_windows=on, entry sync "
                                   "FAILED: ",
                                   "INFO library database ready at "});
    EXPECT_TRUE(at[0] >= 0 && at[1] > at[0]) << Json(messages).dump(1);
}

// Each test gets a fresh home, but the starts within one test share it, so files and logs from one
// start are there for the next.
class AutostartWindowTest : public testing::Test {
  protected:
    // Starts the probe with "--autostart"; whether its main window is viewable
    // once the page has loaded.
    bool main_shown_at_start() {
        AppProcess probe({ORVEL_PROBE_BINARY, "--autostart"}, home.env());
        EXPECT_TRUE(probe.wait_report("loaded", "main")) << probe.output();
        // The windows are looked up by the ids the probe reports, because a hidden window has to
        // be examined as well as a shown one.
        Json ids = probe.run_in_page(Json{{"command", "probe_windows"}, {"args", Json::object()}});
        auto main = e2e::xwininfo(ids["value"]["main"].get<unsigned long>());
        auto hud = e2e::xwininfo(ids["value"]["hud"].get<unsigned long>());
        EXPECT_TRUE(main && hud);
        // The check of hud comes first so that a missing window is not dereferenced; the
        // expectation above has already reported it.
        EXPECT_FALSE(hud && hud->viewable);
        probe.terminate();
        // The probe must be gone before the next start under this home.
        EXPECT_EQ(probe.wait_exit(), 0);
        return main && main->viewable;
    }

    DesktopHome home;
};

TEST_F(AutostartWindowTest, TheSessionStartKeepsTheMainWindowHiddenUnlessAnUpdateAskedToShowIt) {
    EXPECT_FALSE(main_shown_at_start());

    fs::path marker = home.app_data_dir() / "show-window-next-launch";
    // The marker is an empty file; its presence alone carries the request.
    testing_support::write_file(marker, "");
    EXPECT_TRUE(main_shown_at_start());
    EXPECT_FALSE(fs::exists(marker)) << "the marker is used once";

    auto messages = log_messages(home.app_data_dir());
    // The two starts differ only in shown_after_update, false and then true. The prefixes stop at
    // "entry ", so the outcome of writing the entry is left open.
    auto at =
        positions(messages, {"INFO autostart: launched_by_windows=true, shown_after_update=false, "
                             "start_with_windows=on, entry ",
                             "INFO autostart: launched_by_windows=true, shown_after_update=true, "
                             "start_with_windows=on, entry "});
    EXPECT_TRUE(at[0] >= 0 && at[1] > at[0]) << Json(messages).dump(1);
}

}  // namespace
