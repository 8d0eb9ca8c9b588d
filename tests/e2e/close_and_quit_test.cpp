// Closing the main window hides it to the tray; quitting stops every engine
// process and leaves no child of the application behind.
#include "app_process.h"
#include "process_tree.h"
#include "support/beside_self.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;
using namespace std::chrono_literals;

// Starts a fresh probe application for each test, sends it commands through its page and checks
// the outcome from outside, by X window id and process id. SetUp waits for the main page's
// "loaded" report before asking for the window ids, because commands run inside that page. One
// test closes the same window twice, bringing it back in between; the other records process ids
// before quitting and looks for survivors afterwards.
class CloseAndQuitTest : public testing::Test {
  protected:
    void SetUp() override {
        probe =
            std::make_unique<AppProcess>(std::vector<std::string>{ORVEL_PROBE_BINARY}, home.env());
        ASSERT_TRUE(probe->wait_report("loaded", "main")) << probe->output();
        main_window = run("probe_windows")["value"]["main"].get<unsigned long>();
    }

    Json run(const std::string& command) {
        return probe->run_in_page(Json{{"command", command}, {"args", Json::object()}});
    }

    // Returns the state reached, not success: after about 10 s (200 tries, 50 ms apart) without a
    // match it returns the opposite of `expected`. So main_viewable(false) gives false once the
    // window is hidden. A window xwininfo has no answer for matches neither state.
    bool main_viewable(bool expected) {
        for (int i = 0; i < 200; ++i) {
            auto info = e2e::xwininfo(main_window);
            if (info && info->viewable == expected)
                return expected;
            std::this_thread::sleep_for(50ms);
        }
        return !expected;
    }

    DesktopHome home;
    std::unique_ptr<AppProcess> probe;
    unsigned long main_window = 0;
};

TEST_F(CloseAndQuitTest, ClosingTheMainWindowHidesItEveryTime) {
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(main_viewable(true));
        ASSERT_TRUE(e2e::request_close(main_window));
        // `seen` restarts at zero for each wait, so round 2 passes over one matching report and
        // accepts the second.
        auto hidden = probe->wait_report([&, seen = std::size_t{0}](const Json& r) mutable {
            return r.value("what", "") == "event" && r.value("name", "") == "app:hidden-to-tray" &&
                   ++seen == round;
        });
        ASSERT_TRUE(hidden) << probe->output();
        EXPECT_EQ((*hidden)["payload"], Json(nullptr));
        EXPECT_FALSE(main_viewable(false));
        // The page was kept: the same page still answers.
        EXPECT_EQ(run("main_show"), Json::parse(R"({"ok":true,"value":null})"));
    }
    EXPECT_FALSE(probe->wait_exit(0ms)) << "the application goes on";
}

TEST_F(CloseAndQuitTest, QuitStopsTheEnginesAndLeavesNoChildBehind) {
    // The main engine is busy: the exit leaves it running, and it ends with
    // the application all the same.
    Json pids = probe->run_in_page(
        Json{{"command", "probe_fake_engines"}, {"args", {{"busy", true}}}})["value"];
    ASSERT_EQ(pids.size(), 4u) << pids;
    for (const auto& pid : pids)
        ASSERT_TRUE(e2e::alive(pid.get<pid_t>()));
    // Taken before the quit, since orphans get a new parent and could no longer be found under the
    // application's pid.
    std::vector<pid_t> children = e2e::descendants(probe->pid());
    ASSERT_GE(children.size(), 4u);

    probe->send_to_page(Json{{"command", "app_quit"}});
    EXPECT_EQ(probe->wait_exit(), 0) << probe->output();

    for (const auto& pid : pids)
        EXPECT_FALSE(e2e::alive(pid.get<pid_t>())) << "engine " << pid;
    std::vector<pid_t> left = e2e::still_alive_after(children, 10s);
    EXPECT_TRUE(left.empty()) << Json(left).dump();
}

}  // namespace
