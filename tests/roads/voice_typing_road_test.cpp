// Voice Typing, as a user walks it on the real application (a virtual display,
// a private session bus and sound server, WebKitWebDriver): onboarding
// downloads the model from a loopback host, the dictation shortcut held with
// xdotool records speech played into the test microphone, and on release the
// words land in another program's focused window, in Home's recent
// dictations, in the dictation's exported text file (and its Markdown copy),
// and on the clipboard through the dictation viewer's Copy.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "road.h"
#include "support/beside_self.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace roads;

class VoiceTypingRoad : public capture_testing::WithPulseServer {};

TEST_F(VoiceTypingRoad, HeldShortcutTypesIntoAnotherProgramAndTheDictationIsListedAndExported) {
    auto shots = road_shots("voice-typing");
    ModelHost host;
    e2e::DesktopHome home;
    const fs::path mirror = home.data_dir() / "vault";
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));

    // Onboarding: the language, the model and its download, the ready screen.
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    shots.screen("01-onboarding-language");
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();
    shots.screen("02-onboarding-model");
    ASSERT_TRUE(driver.click("Download"));
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
    shots.screen("03-onboarding-ready");
    ASSERT_TRUE(driver.click("Start using ORVEL"));
    ASSERT_TRUE(driver.wait_for_text("No dictations yet.")) << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text("Ready"));

    // The Markdown copies go to a vault folder set in Settings.
    ASSERT_NO_FATAL_FAILURE(set_vault_folder(driver, home, mirror));
    ASSERT_TRUE(driver.click("Home"));
    ASSERT_TRUE(driver.wait_for_text("No dictations yet."));
    shots.screen("04-home-empty");

    // Another program's window has the keyboard focus.
    e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
    ASSERT_TRUE(e2e::within(30s, [&] { return !reported_window(text_window).empty(); }));
    e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(text_window)});

    // Hold the shortcut while the speech plays into the microphone.
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver.wait_for_text("Recording", 30s)) << driver.page_text();
    shots.screen("05-hud-recording");
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});

    ASSERT_TRUE(e2e::within(240s, [&] { return !typed_text(text_window).empty(); }))
        << driver.page_text();
    std::string typed = trimmed(typed_text(text_window));
    shots.screen("06-text-typed");

    // Home lists the dictation: its first line, as typed.
    std::string first_line = trimmed(typed.substr(0, typed.find('\n')));
    ASSERT_TRUE(driver.wait_for_text(first_line.substr(0, 40), 60s))
        << "typed: " << typed << "\npage: " << driver.page_text();

    // The library holds it, with its exported text file and Markdown copy.
    auto listed = e2e::invoke(driver, "library_list_dictations", core::Json::object());
    ASSERT_EQ(listed.size(), 1u) << core::dump_json(listed);
    EXPECT_EQ(trimmed(listed[0]["text"].get<std::string>()), typed);
    ASSERT_TRUE(listed[0]["exportedPath"].is_string()) << core::dump_json(listed);
    fs::path exported = listed[0]["exportedPath"].get<std::string>();
    EXPECT_NE(testing_support::read_file(exported).find(first_line), std::string::npos);
    fs::path markdown = mirror / (exported.stem().string() + ".md");
    EXPECT_NE(testing_support::read_file(markdown).find(first_line), std::string::npos) << markdown;

    // The viewer's Copy puts the whole text on the clipboard.
    ASSERT_TRUE(driver.click(first_line.substr(0, 40)));
    ASSERT_TRUE(driver.wait_for_text("Dictation"));
    shots.screen("07-dictation-viewer");
    ASSERT_TRUE(driver.click("Copy"));
    EXPECT_TRUE(e2e::within(10s, [&] {
        auto pasted =
            testing_support::run_child({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, "");
        return trimmed(pasted.out) == typed;
    }));
    shots.screen("08-copied");
}

}  // namespace
