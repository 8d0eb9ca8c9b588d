// A dictation whose typing fails, on the real application: the display has no
// XTest extension (with_display.sh starts it without), so neither the paste
// keystroke nor typing key by key reaches the focused window. The dictation is
// started and stopped from the tray (xdotool's key presses need XTest too).
// The transcript is still stored in the library, and the page and the HUD tell
// the user it is there.
#include "capture/pulse_server.h"
#include "e2e/tray_host.h"
#include "roads/road.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace roads;

constexpr const char* kToast =
    "We couldn't place your text in that window. The transcript is saved in your library.";
constexpr const char* kHudNotice = "Couldn't paste. It's saved in your library";

class TypingFailureRoad : public capture_testing::WithPulseServer {};

TEST_F(TypingFailureRoad, ADictationThatCannotBeTypedIsSavedAndTheUserIsTold) {
    ASSERT_EQ(e2e::run_tool({"/usr/bin/xdpyinfo"}).find("XTEST"), std::string::npos)
        << "this road needs a display without XTest: WITH_DISPLAY_XVFB_ARGS=\"-extension XTEST\"";
    auto shots = road_shots("typing-failure");
    ModelHost host;
    e2e::DesktopHome home;
    e2e::TrayHost tray;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home), 240s);
    ASSERT_TRUE(tray.wait_item()) << app_log_tail(home);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));

    // The toast comes and goes, and so does the HUD's notice: the page notes
    // both as they show.
    driver.execute(R"(
        const toast = arguments[0];
        window.__toastShown = false;
        window.__hudNotices = [];
        window.__ORVEL__.listen('hud:state', (state) => {
            const notice = state.insertionNotice;
            if (notice && !window.__hudNotices.includes(notice)) window.__hudNotices.push(notice);
        });
        new MutationObserver(() => {
            if (document.body.textContent.includes(toast)) window.__toastShown = true;
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    )",
                   core::Json::array({kToast}));

    // Another program's window has the keyboard focus: the text goes there.
    e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
    ASSERT_TRUE(e2e::within(30s, [&] { return !reported_window(text_window).empty(); }));
    e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(text_window)});

    ASSERT_NO_FATAL_FAILURE(tray.click("Start / stop dictation"));
    ASSERT_TRUE(driver.wait_for_text("Recording", 30s)) << driver.page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    ASSERT_NO_FATAL_FAILURE(tray.click("Start / stop dictation"));

    ASSERT_TRUE(
        e2e::within(240s, [&] { return driver.execute("return window.__toastShown;") == true; }))
        << driver.page_text() << "\n"
        << app_log_tail(home);
    shots.screen("01-typing-failed");
    // The typing really failed (it was not held back for want of a target).
    EXPECT_NE(home.app_logs().find("dictation: type_text FAILED"), std::string::npos)
        << app_log_tail(home);
    EXPECT_EQ(typed_text(text_window), "");
    EXPECT_EQ(driver.execute("return window.__hudNotices;"), core::Json::array({kHudNotice}));

    // The library holds the transcript: the text the app put on the clipboard
    // to paste.
    const std::string clipboard =
        e2e::run_tool({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
    ASSERT_FALSE(trimmed(clipboard).empty());
    const std::string stored =
        testing_support::run_child(
            {"/usr/bin/sqlite3", (home.app_data_dir() / "halvorn.db").string(),
             "SELECT text FROM dictations;"},
            "")
            .out;
    EXPECT_EQ(trimmed(stored), trimmed(clipboard));
}

}  // namespace
