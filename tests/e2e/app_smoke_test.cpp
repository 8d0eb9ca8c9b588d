// The real program with the real front end.
#include "app_process.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

namespace {

using e2e::AppProcess;
using e2e::DesktopHome;

// Waits for a visible window with exactly this title; its X11 id, or empty.
std::string visible_window(const std::string& title) {
    auto found =
        testing_support::run_child({"/usr/bin/timeout", "30", "/usr/bin/xdotool", "search",
                                    "--sync", "--onlyvisible", "--name", "^" + title + "$"},
                                   "");
    return found.exit_code == 0 ? found.out : "";
}

TEST(App, OpensItsMainWindowAndASecondStartHandsOver) {
    DesktopHome home;
    AppProcess app({ORVEL_APP_BINARY}, home.env());
    EXPECT_NE(visible_window("ORVEL"), "") << app.output();

    auto second = testing_support::run_child({ORVEL_APP_BINARY, "--autostart"}, "", home.env());
    EXPECT_EQ(second.exit_code, 0) << second.err;

    app.terminate();
    EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

TEST(App, ASetUpFailureEndsTheProcessBeforeAnyWindow) {
    DesktopHome home;
    auto env = home.env();
    // A file where the application data folder's parent should be.
    testing_support::write_file(home.data_dir() / "blocked", "");
    env["XDG_DATA_HOME"] = (home.data_dir() / "blocked").string();
    auto run = testing_support::run_child({ORVEL_APP_BINARY}, "", env);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(
        run.err.find("Failed to setup app: error encountered during setup hook: cannot create "),
        std::string::npos)
        << run.err;
}

TEST(App, WithoutADisplayItSaysSo) {
    DesktopHome home;
    auto env = home.env();
    env["DISPLAY"] = "";
    auto run = testing_support::run_child({ORVEL_APP_BINARY}, "", env);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("needs a desktop session"), std::string::npos) << run.err;
}

}  // namespace
