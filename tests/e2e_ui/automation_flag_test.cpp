// A WebDriver attaches to the app only when the app was started with
// "--automation": the same driver and environment without it get no session.
#include "e2e/app_process.h"
#include "e2e/webdriver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(AutomationFlag, NoDriverSessionWithoutTheFlag) {
    e2e::DesktopHome home;
    try {
        e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {}, home.env());
        FAIL() << "a driver session came without --automation";
    } catch (const std::runtime_error& refused) {
        EXPECT_NE(std::string(refused.what()).find("session not created"), std::string::npos)
            << refused.what();
    }
}

TEST(AutomationFlag, ADriverSessionWithTheFlagSeesTheMainWindow) {
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, home.env());
    EXPECT_EQ(driver.execute("return document.title;"), "ORVEL");
    EXPECT_EQ(driver.execute("return window.location.search;"), "");
}

}  // namespace
