// The real application under a virtual display driven through WebKitWebDriver:
// what follows a meeting's Stop, and a page that reloads while a meeting
// records.
//
// A page that reloads asks the back end what records and takes the meeting
// over; shortcuts pressed while it loads and asks never leave the meeting to
// no page. A meeting stopped while another program holds the library locked
// is listed once, with its title, in the quit question, which says what
// happens to it if the user quits; once the lock goes it is saved with that
// title.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "core/sqlite.h"
#include "e2e/tray_host.h"
#include "roads/road.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using namespace roads;

constexpr const char* kQuestion = "[role='alertdialog']";
constexpr const char* kNotSaved = "[role='alertdialog'] ul[aria-label='Not saved yet']";

// The back end's answer to "what records": its phase, or "none".
std::string recording_phase(e2e::WebDriver& driver) {
    auto running = e2e::invoke(driver, "capture_current", core::Json::object());
    if (running.is_null())
        return "none";
    return running.contains("phase") ? running["phase"].get<std::string>() : "recording";
}

bool console_shows_meeting(e2e::WebDriver& driver) {
    return driver.execute(
               "return [...document.querySelectorAll('button')]"
               ".some((button) => button.textContent.includes('Stop & save'));") == true;
}

class MeetingFinishRoad : public capture_testing::WithPulseServer {};

// The page reloads while a meeting records, and the dictation shortcut is
// pressed again and again while it loads and asks what records: each time the
// page ends up with the meeting on its console, and the meeting is saved once
// when stopped.
TEST_F(MeetingFinishRoad, ShortcutsWhileAReloadedPageAsksLeaveTheMeetingOnItsConsole) {
    auto shots = road_shots("meeting-finish");
    ModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home), 240s);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(driver, pulse()));

    for (int round = 0; round < road_rounds(6); ++round) {
        driver.execute("setTimeout(() => location.reload(), 0);");
        // presses from before the page listens until after it has asked
        e2e::run_tool({"/usr/bin/xdotool", "key", "--repeat", "100", "--delay", "5", "ctrl+alt+d"});
        ASSERT_TRUE(e2e::within(30s, [&] { return console_shows_meeting(driver); }))
            << "round " << round << ": the back end says " << recording_phase(driver)
            << ", the page shows: " << driver.page_text() << "\n"
            << app_log_tail(home);
        EXPECT_EQ(recording_phase(driver), "recording") << "round " << round;
    }
    shots.screen("01-meeting-on-the-console-after-reloads");

    ASSERT_TRUE(driver.click("Stop & save"));
    ASSERT_TRUE(e2e::within(
        240s,
        [&] {
            return e2e::invoke(driver, "library_list_meetings", core::Json::object()).size() == 1 &&
                   recording_phase(driver) == "none";
        }))
        << driver.page_text() << "\n"
        << app_log_tail(home);
    std::this_thread::sleep_for(2s);  // room for a second save
    EXPECT_EQ(e2e::invoke(driver, "library_list_meetings", core::Json::object()).size(), 1u);
}

// A meeting stopped over a locked library: the quit question lists it once
// with its title and says it is saved at the next start; the lock goes and
// it is saved with that title.
TEST_F(MeetingFinishRoad, AMeetingStoppedOverALockedLibraryIsListedOnceWithItsTitle) {
    auto shots = road_shots("meeting-finish");
    ModelHost host;
    e2e::DesktopHome home;
    e2e::TrayHost tray;
    auto driver = std::make_unique<e2e::WebDriver>(
        ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host.app_env(home), 240s);
    ASSERT_TRUE(tray.wait_item()) << app_log_tail(home);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver));
    const pid_t app = driver->app_pid();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver, pulse()));

    // Held locked from here on: the app's writes wait, then fail busy.
    auto lock = sqlite::Connection::open(home.app_data_dir() / "halvorn.db", 0);
    ASSERT_TRUE(lock.ok()) << lock.error().display();
    std::optional<sqlite::Connection> holder(std::move(lock).value());
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE;").ok());
    // Stopped while the speech still plays: its live transcript still owes
    // audio, whose lines come while the save fails.
    ASSERT_TRUE(driver->click("Stop & save"));
    ASSERT_TRUE(driver->wait_for_text("ORVEL couldn't save this meeting yet", 120s))
        << driver->page_text();
    ASSERT_TRUE(e2e::within(240s, [&] { return recording_phase(*driver) == "none"; }))
        << app_log_tail(home);

    ASSERT_NO_FATAL_FAILURE(tray.click("Quit ORVEL"));
    ASSERT_TRUE(driver->wait_for_text_in(kQuestion, "Some of your work isn't saved yet", 30s))
        << driver->page_text() << "\n"
        << app_log_tail(home);
    EXPECT_TRUE(e2e::alive(app)) << "the app quit with the meeting unsaved";
    auto rows = driver->execute(std::string("return [...document.querySelectorAll(\"") + kNotSaved +
                                " li\")].map((row) => row.textContent);");
    ASSERT_EQ(rows.size(), 1u) << core::dump_json(rows);
    const std::string row = rows[0].get<std::string>();
    EXPECT_EQ(row.find("Recorded meeting"), std::string::npos) << row;
    const std::string lead = driver->text_of(std::string(kQuestion) + " p");
    EXPECT_NE(lead.find("If you quit now, ORVEL saves what it heard the next time it starts."),
              std::string::npos)
        << lead;
    EXPECT_EQ(lead.find("it is lost"), std::string::npos) << lead;
    shots.screen("02-one-meeting-listed-over-the-lock");

    // The row's title, as listed: “…” around it.
    const auto open = row.find("“");
    const auto close = row.rfind("”");
    ASSERT_NE(open, std::string::npos) << row;
    const std::string title =
        row.substr(open + std::string("“").size(), close - open - std::string("“").size());

    holder.reset();
    ASSERT_TRUE(driver->wait_for_text_in(kQuestion, "Your work is saved", 240s))
        << driver->page_text() << "\n"
        << app_log_tail(home);
    auto meetings = e2e::invoke(*driver, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
    EXPECT_EQ(meetings[0]["title"].get<std::string>(), title);
    ASSERT_TRUE(driver->click_within(kQuestion, "Keep ORVEL open"));
    driver.reset();
}

}  // namespace
