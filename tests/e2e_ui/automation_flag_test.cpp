// A WebDriver attaches to the app only when the app was started with
// "--automation": the same driver and environment without it get no session
// (the driver waits for a browser that never answers).
#include "e2e/app_process.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

TEST(AutomationFlag, NoDriverSessionWithoutTheFlag) {
    e2e::DesktopHome home;
    EXPECT_THROW(e2e::WebDriver(ORVEL_E2E_APP_BINARY, {}, home.env(), std::chrono::seconds(20)),
                 std::runtime_error);
    std::string log = home.app_logs();
    EXPECT_NE(log.find("Halvorn starting"), std::string::npos) << "the app did not start";
    EXPECT_EQ(log.find("automation allowed"), std::string::npos);
    EXPECT_EQ(log.find("WebDriver session started"), std::string::npos);
}

TEST(AutomationFlag, ADriverSessionWithTheFlagSeesTheMainWindow) {
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, home.env());
    EXPECT_EQ(driver.execute("return document.title;"), "ORVEL");
    EXPECT_EQ(driver.execute("return window.location.search;"), "");
    // Every window's view is made for the driver without WebKit objecting
    // (the views made beside the first one take the first one's setting):
    // all of them exist before the session does, so what WebKit printed on
    // making them has been read by now.
    EXPECT_EQ(driver.driver_output().find("CRITICAL"), std::string::npos) << driver.driver_output();
}

}  // namespace
