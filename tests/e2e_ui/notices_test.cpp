// The real application under a virtual display driven through WebKitWebDriver:
// a meeting cut short by a kill. The next start tells of it, and the notice
// stays listed while other toasts come and go and time passes, until the
// user dismisses it. Screenshots at each checked size go to
// <build>/e2e-screenshots/notices/.
#include "capture/pulse_server.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/process_tree.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kNoticesShots = testing_support::binary_dir() / "e2e-screenshots" / "notices";
const std::string kNotices = "ul[aria-label='Notices']";
const std::string kInterrupted =
    "A meeting was interrupted: it is in the Library as far as it was transcribed, and its "
    "recording is in Recordings";

class NoticesRoad : public capture_testing::WithPulseServer {};

TEST_F(NoticesRoad, TheNextStartsNoticeOfAnInterruptedMeetingStaysUntilDismissed) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    const auto env = host.app_env(home);
    auto driver = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                                   std::vector<std::string>{"--automation"}, env);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver));

    // A meeting records from the test microphone; the app is killed.
    ASSERT_TRUE(driver->click("Meeting Console"));
    ASSERT_TRUE(driver->click("Start a meeting"));
    ASSERT_TRUE(driver->wait_for_text("Listening", 60s)) << driver->page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    ASSERT_TRUE(e2e::within(240s, [&] {
        return driver->execute(
                   "return document.querySelectorAll("
                   "\"[data-testid='live-transcript'] article\").length;") > 0;
    })) << driver->page_text();
    const pid_t app = driver->app_pid();
    const auto helpers = e2e::descendants(app);
    ASSERT_EQ(::kill(app, SIGKILL), 0);
    for (pid_t helper : helpers)
        EXPECT_TRUE(e2e::within(10s, [&] { return !e2e::alive(helper); }));
    driver.reset();
    ASSERT_TRUE(e2e::instance_released(home.data_dir()));

    driver = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                              std::vector<std::string>{"--automation"}, env);
    ASSERT_TRUE(driver->wait_for_text_in(kNotices, kInterrupted, 120s)) << driver->page_text();

    // Toasts come, one after another, and go; the notice stays. The second
    // toast, asked for while the first shows, waits until the first has had
    // its 9 s.
    driver->execute(R"(
        window.toastsSeen = [];
        const host = document.querySelector("[data-testid='toasts']");
        new MutationObserver(() => {
            const text = host.textContent;
            const last = window.toastsSeen[window.toastsSeen.length - 1];
            if (!last || last.text !== text) window.toastsSeen.push({ text, at: performance.now() });
        }).observe(host, { childList: true, subtree: true, characterData: true });
        window.__ORVEL__.__emit('engine:device', { kind: 'cpu', fallback: true });
        window.__ORVEL__.__emit('shell:drag-drop', { paths: ['/tmp/one.wav', '/tmp/two.wav'] });
    )");
    ASSERT_TRUE(driver->wait_for_text("The graphics card could not load the model."))
        << driver->page_text();
    EXPECT_NE(driver->text_of(kNotices).find(kInterrupted), std::string::npos);
    e2e::window_shots(*driver, kNoticesShots, "01-notice-and-toast");
    ASSERT_TRUE(e2e::within(60s, [&] {
        return driver->page_text().find("The graphics card could not load") == std::string::npos &&
               driver->page_text().find("Drop one file at a time.") == std::string::npos;
    })) << "the toasts did not go";
    auto seen = driver->execute("return window.toastsSeen;");
    ASSERT_EQ(seen.size(), 3u) << seen.dump();
    EXPECT_NE(seen[0]["text"].get<std::string>().find("The graphics card could not load"),
              std::string::npos)
        << seen.dump();
    EXPECT_EQ(seen[1]["text"], "Drop one file at a time.") << seen.dump();
    EXPECT_EQ(seen[2]["text"], "") << seen.dump();
    EXPECT_GE(seen[1]["at"].get<double>() - seen[0]["at"].get<double>(), 8000)
        << "the first toast was replaced before its time: " << seen.dump();
    EXPECT_NE(driver->text_of(kNotices).find(kInterrupted), std::string::npos)
        << driver->page_text();

    ASSERT_TRUE(driver->click_within(kNotices, "Dismiss"));
    ASSERT_TRUE(e2e::within(10s, [&] {
        return driver->page_text().find(kInterrupted) == std::string::npos;
    })) << driver->page_text();
    e2e::window_shots(*driver, kNoticesShots, "02-notice-dismissed");
}

}  // namespace
