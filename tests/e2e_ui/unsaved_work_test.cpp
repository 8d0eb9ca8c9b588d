// The real application under a virtual display driven through WebKitWebDriver:
// what the user does in the page is never dropped. A new action item added
// while another program holds the library locked is said to be kept, stays in
// the meeting's detail marked as not saved yet, and is stored once the lock
// goes. The quit question reads what happens while it is open: a meeting
// started by the shortcut meanwhile turns "nothing is left" into "still
// recording". Screenshots go to <build>/e2e-screenshots/unsaved-work/.
#include "capture/pulse_server.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/webdriver.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kUnsavedWorkShots =
    testing_support::binary_dir() / "e2e-screenshots" / "unsaved-work";

// Sends an event to the page as the back end would.
void emit(e2e::WebDriver& driver, const std::string& event, const core::Json& payload) {
    driver.execute("window.__ORVEL__.__emit(arguments[0], arguments[1]);",
                   core::Json::array({event, payload}));
}

class UnsavedWorkRoad : public capture_testing::WithPulseServer {};

TEST_F(UnsavedWorkRoad, AnActionItemTheBusyLibraryRefusedIsKeptShownAndStoredOnceItFrees) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    const std::string id =
        e2e::invoke(driver, "library_save_meeting",
                    {{"meeting",
                      {{"title", "Weekly sync"},
                       {"durationSec", 60},
                       {"segments", core::Json::array({{{"startCs", 0},
                                                        {"stopCs", 300},
                                                        {"speaker", 0},
                                                        {"text", "Let's plan the week."}}})}}}});
    ASSERT_TRUE(driver.click("Library"));
    ASSERT_TRUE(driver.click("Weekly sync"));
    ASSERT_TRUE(driver.wait_for_text("Saved on your device")) << driver.page_text();

    const fs::path database = home.app_data_dir() / "halvorn.db";
    auto lock = e2e::hold_library_lock(database);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(driver.click_within("dialog[open]", "Add action item"));
    ASSERT_TRUE(driver.type("input[aria-label='New action item']", "Book the room"));
    driver.execute("document.activeElement.blur();");
    ASSERT_TRUE(driver.wait_for_text("ORVEL couldn't save this change yet", 120s))
        << driver.page_text();
    EXPECT_TRUE(driver.wait_for_text_in("dialog[open]", "Book the room · Not saved yet"))
        << driver.page_text();
    e2e::window_shots(driver, kUnsavedWorkShots, "01-action-item-not-saved-yet");

    lock.reset();
    ASSERT_TRUE(e2e::within(180s, [&] {
        auto meeting = e2e::invoke(driver, "library_get_meeting", {{"id", id}});
        return meeting["actionItems"].size() == 1 &&
               meeting["actionItems"][0]["text"] == "Book the room";
    })) << "the retry did not store the action item";
    ASSERT_TRUE(e2e::within(30s, [&] {
        return driver.text_of("dialog[open]").find("Not saved yet") == std::string::npos;
    })) << driver.page_text();
    EXPECT_NE(driver.text_of("dialog[open]").find("Book the room"), std::string::npos);
}

TEST_F(UnsavedWorkRoad, TheQuitQuestionSaysAMeetingStartedWhileItIsOpenRecords) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    emit(driver, "app:quit-requested",
         {{"pendingSecs", 0},
          {"etaSecs", nullptr},
          {"sessions", core::Json::array()},
          {"action", "quit"},
          {"recording", false},
          {"pending", core::Json::array()}});
    ASSERT_TRUE(driver.wait_for_text("Nothing is left to transcribe.")) << driver.page_text();

    // The meeting shortcut, pressed while the question is open.
    emit(driver, "hotkey:meeting", core::Json::object());
    ASSERT_TRUE(driver.wait_for_text("A meeting is still recording", 60s)) << driver.page_text();
    EXPECT_TRUE(driver.wait_for_text("If you quit now, the recording stops here."));
    EXPECT_EQ(driver.page_text().find("Nothing is left to transcribe."), std::string::npos);
    e2e::window_shots(driver, kUnsavedWorkShots, "02-quit-question-while-a-meeting-records");
    ASSERT_TRUE(driver.click("Keep ORVEL open"));
    emit(driver, "hotkey:meeting", core::Json::object());
}

}  // namespace
