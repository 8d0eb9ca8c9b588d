// The real application under a virtual display driven through WebKitWebDriver,
// with the real engine: a meeting recorded from the test sound server is
// offered its polish; the engine is then killed until it stays stopped. A
// press of Polish transcript then says why nothing runs and how to get it
// back, starts no engine, and leaves the offer; once Try again on Home has
// the engine back, the same offer polishes the meeting. Screenshots go to
// <build>/e2e-screenshots/meeting-polish/.
#include "capture/pulse_server.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/engine_processes.h"
#include "e2e/model_host.h"
#include "e2e/webdriver.h"
#include "roads/road.h"
#include "support/beside_self.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPolishShots = testing_support::binary_dir() / "e2e-screenshots" / "meeting-polish";
const std::string kHomeStatusChip = "[data-testid=status-chip]";
const std::string kModelProblem = "[role=alert][aria-label='Speech model problem']";
const std::string kMeetingDetail = "dialog[open]";
const std::string kEngineDown =
    "The speech engine isn't running, so this transcript can't be polished now. Choose Try "
    "again on Home to start it, then polish.";

// Kills the engine each time the app has it back, until Home says it
// stopped.
void stop_engine(e2e::WebDriver& driver, const e2e::DesktopHome& home, pid_t app) {
    ASSERT_TRUE(driver.click("Home"));
    for (int kill = 1; kill <= 8 && driver.text_of(kHomeStatusChip) != "Engine stopped"; ++kill) {
        std::vector<pid_t> engines;
        ASSERT_TRUE(e2e::within(120s, [&] {
            engines = e2e::engines_of(app);
            return engines.size() == 1;
        })) << driver.page_text();
        const std::size_t loads = e2e::loads_logged(home);
        ASSERT_EQ(::kill(engines.front(), SIGKILL), 0);
        ASSERT_TRUE(e2e::within(120s, [&] {
            const std::string chip = driver.text_of(kHomeStatusChip);
            return (chip == "Ready" && e2e::loads_logged(home) > loads) || chip == "Engine stopped";
        })) << driver.page_text();
    }
    ASSERT_EQ(driver.text_of(kHomeStatusChip), "Engine stopped") << driver.page_text();
}

// Closes the meeting's detail, when one is open.
void close_detail(e2e::WebDriver& driver) {
    driver.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));");
    ASSERT_TRUE(e2e::within(10s, [&] {
        return driver.execute("return document.querySelectorAll('dialog[open]').length;") == 0;
    }));
}

// Opens the meeting's detail from the Library (a meeting just saved opens
// its own; it is closed first).
void open_meeting(e2e::WebDriver& driver, const std::string& title) {
    ASSERT_NO_FATAL_FAILURE(close_detail(driver));
    ASSERT_TRUE(driver.click("Library"));
    ASSERT_TRUE(driver.click_within("[data-testid='library-row']", title));
    ASSERT_TRUE(driver.wait_for_text_in(kMeetingDetail, title)) << driver.page_text();
}

class MeetingPolishRoad : public capture_testing::WithPulseServer {};

TEST_F(MeetingPolishRoad, APressWhileTheEngineIsStoppedSaysWhyAndTheOfferPolishesOnceItIsBack) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    const pid_t app = driver.app_pid();
    ASSERT_GT(app, 0);

    ASSERT_NO_FATAL_FAILURE(roads::meeting_with_live_lines(driver, pulse()));
    ASSERT_TRUE(driver.click("Stop & save"));
    core::Json meetings;
    ASSERT_TRUE(e2e::within(240s, [&] {
        meetings = e2e::invoke(driver, "library_list_meetings", core::Json::object());
        return meetings.size() == 1 &&
               e2e::invoke(driver, "capture_current", core::Json::object()).is_null();
    })) << driver.page_text();
    const std::string id = meetings[0]["id"].get<std::string>();
    const std::string title = meetings[0]["title"].get<std::string>();

    // Offered once the meeting has finished.
    ASSERT_NO_FATAL_FAILURE(open_meeting(driver, title));
    ASSERT_TRUE(driver.wait_for_text_in(kMeetingDetail, "Polish transcript", 240s))
        << driver.page_text();
    ASSERT_NO_FATAL_FAILURE(close_detail(driver));

    ASSERT_NO_FATAL_FAILURE(stop_engine(driver, home, app));
    ASSERT_NO_FATAL_FAILURE(open_meeting(driver, title));
    ASSERT_TRUE(driver.click_within(kMeetingDetail, "Polish transcript"));
    ASSERT_TRUE(driver.wait_for_text(kEngineDown, 30s)) << driver.page_text();
    // Nothing runs behind the user's back, and the offer stays once the
    // word has gone.
    EXPECT_FALSE(e2e::within(5s, [&] { return !e2e::engines_of(app).empty(); }));
    ASSERT_TRUE(e2e::within(
        30s, [&] { return driver.page_text().find(kEngineDown) == std::string::npos; }));
    e2e::window_shots(driver, kPolishShots, "01-offer-kept-while-the-engine-is-stopped");
    EXPECT_NE(driver.text_of(kMeetingDetail).find("Polish transcript"), std::string::npos)
        << driver.text_of(kMeetingDetail);
    EXPECT_EQ(driver.text_of(kMeetingDetail).find("Polishing transcript"), std::string::npos)
        << driver.text_of(kMeetingDetail);
    ASSERT_NO_FATAL_FAILURE(close_detail(driver));

    ASSERT_TRUE(driver.click("Home"));
    ASSERT_TRUE(driver.click_within(kModelProblem, "Try again"));
    ASSERT_TRUE(driver.wait_for_text_in(kHomeStatusChip, "Ready", 120s)) << driver.page_text();
    ASSERT_NO_FATAL_FAILURE(open_meeting(driver, title));
    ASSERT_TRUE(driver.click_within(kMeetingDetail, "Polish transcript"));
    ASSERT_TRUE(driver.wait_for_text_in(kMeetingDetail, "Transcript polished", 240s))
        << driver.text_of(kMeetingDetail);
    e2e::window_shots(driver, kPolishShots, "02-polished-once-the-engine-is-back");
    auto record = e2e::invoke(driver, "library_get_meeting", {{"id", id}});
    EXPECT_FALSE(record["segments"].empty()) << record.dump();
}

}  // namespace
