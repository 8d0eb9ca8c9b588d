// Starting the program again while it runs: the later start hands over its
// arguments and exits 0; the running one shows its main window (unless the
// later start was the autostart entry) and tells its pages.
#include "app_process.h"
#include "support/beside_self.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;

class SingleInstanceTest : public testing::Test {
  protected:
    void start_first(std::vector<std::string> args) {
        args.insert(args.begin(), ORVEL_PROBE_BINARY);
        first = std::make_unique<AppProcess>(args, home.env());
        ASSERT_TRUE(first->wait_report("loaded", "main")) << first->output();
        main_id = first->run_in_page(Json{{"command", "probe_windows"}})["value"]["main"];
    }

    // Starts the program again; returns its exit code.
    int start_again(std::vector<std::string> args) {
        args.insert(args.begin(), ORVEL_PROBE_BINARY);
        auto result = testing_support::run_child(args, "", home.env());
        return result.exit_code;
    }

    std::optional<Json> single_instance_event(const Json& payload) {
        return first->wait_report([&](const Json& r) {
            return r.value("what", "") == "single-instance" && r["payload"] == payload;
        });
    }

    bool main_viewable_after_a_moment() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto info = e2e::xwininfo(main_id);
        return info && info->viewable;
    }

    DesktopHome home;
    std::unique_ptr<AppProcess> first;
    unsigned long main_id = 0;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverAndShowsTheMainWindow) {
    start_first({"--autostart"});
    EXPECT_FALSE(main_viewable_after_a_moment()) << "autostart starts hidden";

    EXPECT_EQ(start_again({"--open", "two words"}), 0);
    EXPECT_TRUE(single_instance_event(Json{ORVEL_PROBE_BINARY, "--open", "two words"}));
    EXPECT_TRUE(main_viewable_after_a_moment());
    EXPECT_FALSE(first->wait_exit(std::chrono::milliseconds(0))) << "the first start runs on";
}

TEST_F(SingleInstanceTest, AnAutostartLeavesAHiddenMainWindowHidden) {
    start_first({"--autostart"});
    EXPECT_EQ(start_again({"--autostart"}), 0);
    EXPECT_TRUE(single_instance_event(Json{ORVEL_PROBE_BINARY, "--autostart"}));
    EXPECT_FALSE(main_viewable_after_a_moment());

    // Only the exact argument counts.
    EXPECT_EQ(start_again({"--autostart=yes"}), 0);
    EXPECT_TRUE(single_instance_event(Json{ORVEL_PROBE_BINARY, "--autostart=yes"}));
    EXPECT_TRUE(main_viewable_after_a_moment());
}

// The real app started twice at once for the same user, one of the starts
// without XDG_RUNTIME_DIR (a start from a shell or service that lacks it):
// both find the one lock, so one start runs and the other hands over and
// exits 0, whichever comes first.
TEST(OneInstanceOfTheApp, HoldsWhateverTheRuntimeFolderOfEachStart) {
    struct Case {
        const char* name;
        bool without_first;  // the start without XDG_RUNTIME_DIR is the first
        bool at_once;        // the second does not wait for the first's window
    };
    const Case cases[] = {
        {"a start without it beside a running app", false, false},
        {"a start with it beside an app started without it", true, false},
        {"both at once", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopHome home;
        const std::vector<std::string> with = {ORVEL_APP_BINARY};
        const std::vector<std::string> without = {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR",
                                                  ORVEL_APP_BINARY};
        AppProcess first(c.without_first ? without : with, home.env());
        if (!c.at_once)
            ASSERT_NE(e2e::shown_window("ORVEL"), "") << first.output();
        AppProcess second(c.without_first ? with : without, home.env());

        // One of them hands over and ends; the other runs on.
        std::optional<int> ended;
        AppProcess* running = nullptr;
        ASSERT_TRUE(testing_support::eventually(
            [&] {
                for (auto* start : {&second, &first}) {
                    if ((ended = start->wait_exit(std::chrono::milliseconds(0)))) {
                        running = start == &first ? &second : &first;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(60)))
            << "two instances run at once\nfirst:\n"
            << first.output() << "\nsecond:\n"
            << second.output();
        EXPECT_EQ(ended, 0) << first.output() << second.output();
        if (!c.at_once)
            EXPECT_EQ(running, &first) << "the later start ran and the running app ended";
        EXPECT_FALSE(running->wait_exit(std::chrono::seconds(2))) << running->output();
        running->terminate();
        EXPECT_EQ(running->wait_exit(), 0) << running->output();
    }
}

}  // namespace
