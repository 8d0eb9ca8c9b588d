// localStorage is shared by the three windows and kept across restarts.
#include "app_process.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;

// Runs the probe twice in one DesktopHome. In the first run the main page finds no earlier value
// and the other two windows each report "first"; in the second, the main page must find "first"
// already there.
TEST(WebStorage, SharedByTheWindowsAndKeptAcrossARestart) {
    DesktopHome home;
    auto env = home.env();
    {
        env["ORVEL_PROBE_SCENARIO"] = "storage:first";
        AppProcess probe({ORVEL_PROBE_BINARY}, env);
        auto written = probe.wait_report("storage", "main");
        ASSERT_TRUE(written) << probe.output();
        EXPECT_EQ((*written)["before"], nullptr);
        for (const char* window : {"hud", "meeting-popup"}) {
            auto seen = probe.wait_report("storage-seen", window);
            ASSERT_TRUE(seen) << window;
            EXPECT_EQ((*seen)["value"], "first") << window;
        }
        // The first process has to be gone before the second starts, so that "first" can only come
        // from what was kept.
        probe.terminate();
        EXPECT_EQ(probe.wait_exit(), 0);
    }
    env["ORVEL_PROBE_SCENARIO"] = "storage:second";
    AppProcess again({ORVEL_PROBE_BINARY}, env);
    auto restarted = again.wait_report("storage", "main");
    ASSERT_TRUE(restarted) << again.output();
    EXPECT_EQ((*restarted)["before"], "first");
}

}  // namespace
