// A panic in the running application opens the crash dialog in a process of
// its own; dismissing it shows the log folder in the file manager.
#include "app_process.h"
#include "core/paths.h"
#include "process_tree.h"
#include "session_bus.h"
#include "support/beside_self.h"
#include "support/child_process.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;
using namespace std::chrono_literals;

// Panics the probe twice, then follows the effects through separate channels: dialog windows found
// by title, their processes, the JSON log lines, and the calls a fake file manager receives. The
// order matters: both dialogs must be found and their pids recorded while they are open, because
// closing them is what triggers the file manager calls and ends their processes. At the end the
// probe must still answer its page and exit normally.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string word; in >> word;)
        found.push_back(word);
    return found;
}

// The X11 ids of the windows titled exactly `title`, once there are `count`.
std::vector<std::string> windows_titled(const std::string& title, std::size_t count) {
    std::vector<std::string> found;
    // Gives up after 600 tries with 50 ms pauses, at least 30 s, and then returns whatever the
    // last search found, so callers must check the size themselves.
    for (int i = 0; i < 600 && found.size() < count; ++i) {
        found = words(
            testing_support::run_child(
                {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, "")
                .out);
        if (found.size() < count)
            std::this_thread::sleep_for(50ms);
    }
    return found;
}

TEST(CrashDialog, EveryPanicOpensADialogThatLeadsToTheLogFolder) {
    DesktopHome home;
    auto file_manager = e2e::fake_file_manager();
    AppProcess probe({ORVEL_PROBE_BINARY}, home.env());
    ASSERT_TRUE(probe.wait_report("loaded", "main")) << probe.output();
    auto run = [&](const std::string& command) {
        return probe.run_in_page(Json{{"command", command}, {"args", Json::object()}});
    };

    // The same process has to survive the first panic to run the second, and each must produce its
    // own dialog and log entry.
    run("probe_panic");
    run("probe_panic");
    auto dialogs = windows_titled("ORVEL error", 2);
    ASSERT_EQ(dialogs.size(), 2u) << probe.output();

    const std::string folder = home.app_data_dir().string();
    std::vector<pid_t> dialog_pids;
    for (const auto& window : dialogs) {
        auto pid = testing_support::run_child({"/usr/bin/xdotool", "getwindowpid", window}, "");
        ASSERT_EQ(pid.exit_code, 0);
        dialog_pids.push_back(std::stoi(pid.out));
        EXPECT_NE(dialog_pids.back(), probe.pid()) << "the dialog has a process of its own";
        // The whole argument list is compared, so the message, line breaks and folder included,
        // must arrive as one argument.
        EXPECT_EQ(e2e::command_line(dialog_pids.back()),
                  (std::vector<std::string>{
                      "/proc/self/exe", "--crash-dialog",
                      "ORVEL hit an unexpected error.\n\nA log was saved at:\n" + folder}));
    }

    std::vector<std::string> panics;
    for (const auto& entry : std::filesystem::directory_iterator(home.app_data_dir())) {
        if (!entry.path().filename().string().starts_with("log_"))
            continue;
        std::istringstream lines(testing_support::read_file(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            // A line that is not valid JSON throws and fails the test. An object without "level"
            // or "target" yields null there and is passed over.
            Json event = Json::parse(line);
            if (event["level"] == "ERROR" && event["target"] == "halvorn::observability")
                panics.push_back(event["fields"]["message"]);
        }
    }
    ASSERT_EQ(panics.size(), 2u);
    for (const auto& message : panics) {
        EXPECT_TRUE(message.starts_with("PANIC at ")) << message;
        // Only the file name and colon are checked, so the panic's line number may change freely.
        EXPECT_NE(message.find("shell_probe.cpp:"), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with(": the probe panicked on purpose")) << message;
    }

    // One dismissed with its button, one closed without it.
    testing_support::run_child({"/usr/bin/xdotool", "windowfocus", "--sync", dialogs[0]}, "");
    testing_support::run_child({"/usr/bin/xdotool", "key", "--window", dialogs[0], "Return"}, "");
    ASSERT_TRUE(e2e::request_close(std::stoul(dialogs[1])));

    const std::string uri = "file://" + folder;
    // Waits for both calls, up to about 30 s; the size check below then reports a missing one.
    for (int i = 0; i < 600 && file_manager->calls().size() < 2; ++i)
        std::this_thread::sleep_for(50ms);
    auto shown = file_manager->calls();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& call : shown) {
        EXPECT_EQ(call.method, "ShowItems");
        EXPECT_EQ(call.texts, (std::vector<std::string>{uri, ""}));
    }
    // A file manager call can arrive before its dialog's process has exited, so each pid gets
    // about 10 s to disappear.
    for (pid_t pid : dialog_pids) {
        for (int i = 0; i < 200 && e2e::alive(pid); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(e2e::alive(pid));
    }

    EXPECT_TRUE(run("probe_windows")["ok"].get<bool>()) << "the application goes on";
    probe.terminate();
    // Status 0 means the probe handled the request to end and was not killed by a signal.
    EXPECT_EQ(probe.wait_exit(), 0);
}

}  // namespace
