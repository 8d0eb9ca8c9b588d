// The first start of the real application: onboarding asks for the language,
// downloads the model from a loopback host whose first answer breaks off
// halfway (the download resumes from where it stopped and the file is whole),
// and lands on Home with the shortcuts registered; a shortcut set in
// Settings by pressing it is saved and then works from anywhere.
#include "capture/pulse_server.h"
#include "road.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

namespace {

using namespace roads;

class FirstStartRoad : public capture_testing::WithPulseServer {};

TEST_F(FirstStartRoad, OnboardingResumesACutDownloadAndTheShortcutsAreSet) {
    auto shots = road_shots("first-start");
    ModelHost host(/*cut_first=*/true);
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));

    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    shots.screen("01-language");
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();
    shots.screen("02-model");
    ASSERT_TRUE(driver.click("Download"));
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
    shots.screen("03-ready");

    // The connection broke once; the next request asked for the rest.
    auto requests = host.server().requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("range"));
    auto resumed = requests[1].header("range");
    ASSERT_TRUE(resumed);
    EXPECT_NE(*resumed, "bytes=0-") << *resumed;
    bool whole = false;
    for (const auto& entry : fs::directory_iterator(home.app_data_dir() / "models"))
        whole |= entry.path().extension() == ".bin" && host.model_is(entry.path());
    EXPECT_TRUE(whole) << "no model file in " << home.app_data_dir() / "models"
                       << " holds the served bytes";

    // Home, with both shortcuts registered.
    ASSERT_TRUE(driver.click("Start using ORVEL"));
    ASSERT_TRUE(driver.wait_for_text("Recent dictations")) << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text("Ready")) << driver.page_text();
    std::string page = driver.page_text();
    EXPECT_NE(page.find("CtrlAltD"), std::string::npos) << page;
    EXPECT_NE(page.find("CtrlAltM"), std::string::npos) << page;
    shots.screen("04-home");

    // A new Voice Typing shortcut, pressed into its field in Settings.
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.click("Recording"));
    ASSERT_TRUE(driver.click_css("input[aria-label='Voice Typing shortcut']"));
    ASSERT_TRUE(e2e::within(30s, [&] {
        return driver
            .execute("return document.querySelector(arguments[0]).value;",
                     core::Json::array({"input[aria-label='Voice Typing shortcut']"}))
            .get<std::string>()
            .starts_with("Press keys");
    }));
    e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", e2e::visible_window("ORVEL")});
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+shift+k"});
    ASSERT_TRUE(e2e::within(30s, [&] {
        return testing_support::read_file(home.app_data_dir() / "settings.json")
                   .find("\"ctrl+shift+k\"") != std::string::npos;
    })) << driver.page_text();
    ASSERT_TRUE(driver.click("Home"));
    ASSERT_TRUE(driver.wait_for_text("CtrlShiftK")) << driver.page_text();
    shots.screen("05-shortcut-set");

    // It starts Voice Typing from anywhere.
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+shift+k"});
    EXPECT_TRUE(driver.wait_for_text("Recording", 30s))
        << driver.page_text() << app_log_tail(home, 40, [](const std::string& line) {
               return line.find("kesto stderr") == std::string::npos;
           });
    shots.screen("06-new-shortcut-records");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+shift+k"});
}

}  // namespace
