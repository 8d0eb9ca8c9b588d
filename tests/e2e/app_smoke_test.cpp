// The real program with the real front end.
#include "app_process.h"
#include "process_tree.h"
#include "support/beside_self.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using e2e::AppProcess;
using e2e::DesktopHome;

TEST(App, OpensItsMainWindowAndASecondStartHandsOver) {
    DesktopHome home;
    AppProcess app({ORVEL_APP_BINARY}, home.env());
    EXPECT_NE(e2e::shown_window("ORVEL"), "") << app.output();

    auto second = testing_support::run_child({ORVEL_APP_BINARY, "--autostart"}, "", home.env());
    EXPECT_EQ(second.exit_code, 0) << second.err;

    app.terminate();
    EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

// The processes that hold a listening socket on the meeting link's port.
std::set<pid_t> meeting_link_holders() {
    auto listed = testing_support::run_child({"/usr/bin/ss", "-ltnpH", "sport = :43117"}, "");
    std::set<pid_t> pids;
    std::regex pid_field(R"(pid=(\d+),)");
    for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), pid_field), end; it != end;
         ++it)
        pids.insert(static_cast<pid_t>(std::stoi((*it)[1].str())));
    return pids;
}

// The helper processes the app starts (the web content process among them)
// inherit none of its sockets: the meeting link's port is the app's alone.
TEST(App, OnlyTheAppHoldsTheMeetingLinkPort) {
    // The test runs in a network of its own (with_display.sh), where only an
    // app of an earlier test of this program, or a helper process it left,
    // can still hold the port while it ends.
    ASSERT_TRUE(testing_support::eventually([] { return meeting_link_holders().empty(); },
                                            std::chrono::minutes(2)))
        << "an earlier test's app or its helpers still hold the port";
    DesktopHome home;
    AppProcess app({ORVEL_APP_BINARY}, home.env());
    ASSERT_NE(e2e::shown_window("ORVEL"), "") << app.output();
    ASSERT_TRUE(testing_support::eventually([&] {
        return meeting_link_holders().contains(app.pid());
    })) << app.output();
    ASSERT_FALSE(e2e::descendants(app.pid()).empty());
    EXPECT_EQ(meeting_link_holders(), std::set<pid_t>{app.pid()});

    app.terminate();
    EXPECT_EQ(app.wait_exit(), 0) << app.output();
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
