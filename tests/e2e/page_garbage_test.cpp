// What the pages' script leaves behind after a burst of events is collected in
// full once the events stop, old generation included.
#include "app_process.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

namespace {

TEST(PageGarbage, WhatABurstOfEventsLeftIsCollectedOnceTheyStop) {
    e2e::DesktopHome home;
    auto env = home.env();
    env["ORVEL_PROBE_SCENARIO"] = "page-garbage";
    // The script heap's own timer for full collections held off: the app's
    // pages went through twenty dictations and the minute after them without
    // one, so only the shell's request is left to clear the old generation.
    env["JSC_percentCPUPerMBForFullTimer"] = "0.000000001";
    e2e::AppProcess probe({ORVEL_PROBE_BINARY}, env);
    // In the hud window, which is hidden: a page that draws nothing.
    ASSERT_TRUE(probe.wait_report("old-garbage-dropped", "hud")) << probe.output();
    EXPECT_TRUE(probe.wait_report("old-garbage-collected", "hud", std::chrono::seconds(60)))
        << probe.output();
}

}  // namespace
