// A WebDriver attaches to the app only when the app was started with
// "--automation": the same driver and environment without it get no session
// (the driver waits for a browser that never answers).
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/process_tree.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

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

// When the app goes away under a session the driver answers the command it
// was waiting on with a bare "unknown error" and any later one with "invalid
// session id"; either way the client says that the driver lost the app.
TEST(AutomationFlag, ACommandTheAppIsGoneForSaysTheDriverLostIt) {
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, home.env());
    const pid_t app = driver.app_pid();
    ASSERT_GT(app, 0);
    // A script whose promise never settles keeps its command waiting.
    std::string waiting_refused;
    std::thread waiting([&] {
        try {
            driver.execute("return new Promise(() => {});");
        } catch (const std::runtime_error& e) {
            waiting_refused = e.what();
        }
    });
    ::kill(app, SIGKILL);
    waiting.join();
    ASSERT_TRUE(e2e::within(std::chrono::seconds(60), [&] { return !e2e::alive(app); }));
    std::string later_refused;
    try {
        driver.execute("return document.title;");
    } catch (const std::runtime_error& e) {
        later_refused = e.what();
    }
    for (const std::string& refused : {waiting_refused, later_refused})
        EXPECT_NE(refused.find("the driver lost its connection to the app"), std::string::npos)
            << refused;
}

}  // namespace
