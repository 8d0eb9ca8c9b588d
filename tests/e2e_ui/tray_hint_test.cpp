// The one-time tray hint on the real application: closing the main window
// hides it to the tray while the page keeps running; the hint waits until the
// window is on screen again (here: a second start hands over and shows it),
// and only then counts as shown.
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/webdriver.h"
#include "e2e/x_window.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

const char* const kHint = "ORVEL is still running in the tray.";

TEST(TrayHint, ShowsWhenTheHiddenWindowComesBackAndCountsAsShownOnlyThen) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    auto env = host.app_env(home);
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));

    std::string window = e2e::visible_window("ORVEL");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(e2e::request_close(std::stoul(window)));
    ASSERT_TRUE(e2e::within(30s, [] { return e2e::visible_window("ORVEL").empty(); }));
    // Hidden: nobody has seen the hint.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(driver.execute("return localStorage.getItem('trayHintShown');"), nullptr);
    EXPECT_EQ(driver.page_text().find(kHint), std::string::npos);

    // A second start shows the window again: now the hint shows.
    e2e::AppProcess second({ORVEL_E2E_APP_BINARY}, env);
    EXPECT_EQ(second.wait_exit(60s), 0) << second.output();
    ASSERT_TRUE(e2e::within(30s, [] { return !e2e::visible_window("ORVEL").empty(); }));
    EXPECT_TRUE(driver.wait_for_text(kHint, 10s)) << driver.page_text();
    EXPECT_EQ(driver.execute("return localStorage.getItem('trayHintShown');"), "true");
}

}  // namespace
