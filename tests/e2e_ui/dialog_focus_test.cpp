// The modal dialogs of the real application in WebKitGTK: a meeting's detail
// and the quit question over it are native modal dialogs in the top layer;
// Escape answers the top one only and focus goes back where it was; Tab
// stays inside; and the tray's Quit while a meeting records and the feedback
// form is open puts the quit question above the form. Screenshots go to
// <build>/e2e-screenshots/dialogs/.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/tray_host.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDialogShots = testing_support::binary_dir() / "e2e-screenshots" / "dialogs";

// WebDriver's codes of the Escape and Tab keys (U+E00C, U+E004) in UTF-8.
const std::string kEscape = "\xEE\x80\x8C";
const std::string kTab = "\xEE\x80\x84";

// The open dialogs bottom to top as the page draws them, each with whether
// it is modal, and what has focus: its text and the title of its dialog.
const char* const kDialogState = R"(
    const dialogs = [...document.querySelectorAll('dialog[open]')].map((d) => ({
        title: d.querySelector('h2')?.textContent ?? '', modal: d.matches(':modal'),
        backdrop: getComputedStyle(d, '::backdrop').backgroundColor }));
    const focused = document.activeElement;
    return { dialogs, focus: (focused?.textContent ?? '').trim(),
             focusIn: focused?.closest('dialog')?.querySelector('h2')?.textContent ?? '' };
)";

// Whether the button named `label` is what a click at its middle reaches:
// nothing drawn above covers it.
const char* const kOnTop = R"(
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    if (!button) return false;
    const box = button.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && button.contains(hit);
)";

class DialogRoad : public capture_testing::WithPulseServer {
  protected:
    // Sends `keys` to the element that has focus.
    void press(e2e::WebDriver& driver, const std::string& keys) {
        ASSERT_TRUE(driver.type(":focus", keys)) << "nothing has focus";
    }
};

TEST_F(DialogRoad, TheTopDialogAnswersEscapeKeepsTabAndGivesFocusBackAndTheQuitQuestionIsOnTop) {
    fs::create_directories(kDialogShots);
    e2e::ModelHost host;
    e2e::DesktopHome home;
    e2e::TrayHost tray;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_TRUE(driver.wait_for_text("Ready", 240s)) << driver.page_text();
    ASSERT_TRUE(tray.wait_item());

    e2e::invoke(
        driver, "library_save_meeting",
        {{"meeting",
          {{"title", "Budget review"},
           {"durationSec", 300},
           {"summary", "The budget."},
           {"segments", core::Json::array({{{"startCs", 0},
                                            {"stopCs", 300},
                                            {"speaker", 0},
                                            {"text", "Let's start with the budget."}}})}}}});
    ASSERT_TRUE(driver.click("Library"));
    ASSERT_TRUE(driver.click("Meetings"));
    ASSERT_TRUE(driver.click("Budget review"));
    ASSERT_TRUE(driver.wait_for_text("Saved on your device")) << driver.page_text();

    // The detail is a modal in the top layer, with its backdrop, and has focus.
    auto state = driver.execute(kDialogState);
    ASSERT_EQ(state["dialogs"].size(), 1u) << core::dump_json(state);
    EXPECT_EQ(state["dialogs"][0]["modal"], true) << core::dump_json(state);
    EXPECT_NE(state["dialogs"][0]["backdrop"], "rgba(0, 0, 0, 0)") << core::dump_json(state);
    EXPECT_EQ(state["focusIn"], "Budget review") << core::dump_json(state);

    // Tab from the detail's last control comes round to its first.
    driver.execute(R"(
        const buttons = [...document.querySelector('dialog[open]').querySelectorAll('button')];
        buttons[buttons.length - 1].focus();
    )");
    ASSERT_NO_FATAL_FAILURE(press(driver, kTab));
    state = driver.execute(kDialogState);
    EXPECT_EQ(state["focusIn"], "Budget review") << core::dump_json(state);

    // The quit question over it: focused on staying; Escape answers it and
    // leaves the detail open, with the focus back on the control it had.
    ASSERT_TRUE(driver.click_within("dialog[open]", "Copy summary"));
    driver.execute("window.__ORVEL__.__emit(arguments[0], arguments[1]);",
                   core::Json::array({"app:quit-requested",
                                      {{"pendingSecs", 0},
                                       {"etaSecs", nullptr},
                                       {"sessions", core::Json::array()},
                                       {"action", "quit"},
                                       {"recording", false},
                                       {"pending", core::Json::array()}}}));
    ASSERT_TRUE(driver.wait_for_text("Nothing is left to transcribe.")) << driver.page_text();
    state = driver.execute(kDialogState);
    EXPECT_EQ(state["focus"], "Keep ORVEL open") << core::dump_json(state);
    EXPECT_EQ(driver.execute(kOnTop, core::Json::array({"Keep ORVEL open"})), true);
    e2e::window_shots(driver, kDialogShots, "01-quit-over-detail");
    ASSERT_NO_FATAL_FAILURE(press(driver, kEscape));
    ASSERT_TRUE(e2e::within(10s, [&] {
        return driver.page_text().find("Nothing is left to transcribe.") == std::string::npos;
    }));
    state = driver.execute(kDialogState);
    ASSERT_EQ(state["dialogs"].size(), 1u) << core::dump_json(state);
    EXPECT_EQ(state["focus"], "Copy summary") << core::dump_json(state);

    // Escape again closes the detail.
    ASSERT_NO_FATAL_FAILURE(press(driver, kEscape));
    ASSERT_TRUE(e2e::within(10s, [&] {
        return driver.execute("return document.querySelectorAll('dialog[open]').length;") == 0;
    }));

    // A meeting records and the feedback form is open: the tray's Quit asks
    // above the form, and the form is still there once the user stays.
    ASSERT_TRUE(driver.click("Meeting Console"));
    ASSERT_TRUE(driver.click("Start a meeting"));
    ASSERT_TRUE(driver.wait_for_text("Listening", 60s)) << driver.page_text();
    ASSERT_TRUE(driver.click("Report a bug"));
    ASSERT_TRUE(driver.wait_for_text("Tell us what happened"));
    ASSERT_NO_FATAL_FAILURE(tray.click("Quit ORVEL"));
    ASSERT_TRUE(driver.wait_for_text("A meeting is still recording", 30s)) << driver.page_text();
    EXPECT_EQ(driver.execute(kOnTop, core::Json::array({"Keep ORVEL open"})), true);
    state = driver.execute(kDialogState);
    EXPECT_EQ(state["focus"], "Keep ORVEL open") << core::dump_json(state);
    e2e::window_shots(driver, kDialogShots, "02-quit-over-feedback");
    ASSERT_TRUE(driver.click("Keep ORVEL open"));
    ASSERT_TRUE(e2e::within(10s, [&] {
        return driver.page_text().find("A meeting is still recording") == std::string::npos;
    }));
    state = driver.execute(kDialogState);
    ASSERT_EQ(state["dialogs"].size(), 1u) << core::dump_json(state);
    EXPECT_EQ(state["dialogs"][0]["title"], "Report a bug") << core::dump_json(state);
    EXPECT_EQ(state["focusIn"], "Report a bug") << core::dump_json(state);
    ASSERT_NO_FATAL_FAILURE(press(driver, kEscape));
    ASSERT_TRUE(e2e::within(10s, [&] {
        return driver.execute("return document.querySelectorAll('dialog[open]').length;") == 0;
    }));
    // Nothing was said: the stop saves nothing and the console goes.
    ASSERT_TRUE(driver.click("Stop & save"));
    ASSERT_TRUE(driver.wait_for_text("Start a meeting and the live console opens here.", 120s))
        << driver.page_text();
}

}  // namespace
