// The real application under a virtual display driven through WebKitWebDriver:
// a meeting stopped while another program holds the library locked. Its save
// fails and is tried again; meanwhile the user opens another meeting from the
// Library. When the lock goes and the retry stores the meeting, its detail
// does not open over the one the user reads. Screenshots at each checked size
// go to <build>/e2e-screenshots/saved-meeting-detail/.
//
// Meetings whose live transcript stopped before the meeting did keep the
// seconds left untranscribed; their detail says the transcript is cut short,
// and by how much, where others say it is complete; their row, which has no
// transcript below it, shows the seconds missing whole at every size.
#include "capture/pulse_server.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kShots = testing_support::binary_dir() / "e2e-screenshots" / "saved-meeting-detail";

class SavedMeetingDetailRoad : public capture_testing::WithPulseServer {};

TEST_F(SavedMeetingDetailRoad, AMeetingSavedByARetryOpensNoDetailOverTheOneTheUserReads) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    e2e::invoke(
        driver, "library_save_meeting",
        {{"meeting",
          {{"title", "Quarterly budget review"},
           {"durationSec", 60},
           {"segments", core::Json::array({{{"startCs", 0},
                                            {"stopCs", 300},
                                            {"speaker", 0},
                                            {"text", "Let's start with the budget."}}})}}}});

    ASSERT_TRUE(driver.click("Meeting Console"));
    ASSERT_TRUE(driver.click("Start a meeting"));
    ASSERT_TRUE(driver.wait_for_text("Listening", 60s)) << driver.page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    ASSERT_TRUE(e2e::within(240s, [&] {
        return driver.execute(
                   "return document.querySelectorAll("
                   "\"[data-testid='live-transcript'] article\").length;") > 0;
    })) << driver.page_text();

    // The library is locked as the meeting stops: its save fails.
    const fs::path database = home.app_data_dir() / "halvorn.db";
    auto lock = e2e::hold_library_lock(database);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(driver.click("Stop & save"));
    ASSERT_TRUE(driver.wait_for_text("ORVEL couldn't save this meeting yet", 120s))
        << driver.page_text();

    // The user moves on and reads another meeting.
    ASSERT_TRUE(driver.click("Library"));
    ASSERT_TRUE(driver.click("Quarterly budget review"));
    ASSERT_TRUE(driver.wait_for_text("Saved on your device")) << driver.page_text();

    lock.reset();
    ASSERT_TRUE(e2e::within(180s, [&] {
        return e2e::invoke(driver, "library_list_meetings", core::Json::object()).size() == 2;
    })) << "the retry did not store the meeting";
    std::this_thread::sleep_for(2s);  // room for a detail opening late
    auto dialogs = driver.execute(
        "return [...document.querySelectorAll('dialog[open]')].map((d) => d.textContent);");
    ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
    EXPECT_NE(dialogs[0].get<std::string>().find("Quarterly budget review"), std::string::npos)
        << dialogs.dump();
    e2e::window_shots(driver, kShots, "01-library-detail-after-the-retry");
}

struct StoredMeeting {
    std::string title;
    std::optional<std::string> summary;
    int untranscribed_sec;
    std::string shown_summary;  // detail-summary
    std::string cut_short;      // detail-cut-short; empty when none shows
    std::string row_cut_short;  // the row's word of it; empty when none shows
    std::string row_summary;
};

TEST_F(SavedMeetingDetailRoad, AMeetingCutShortSaysHowMuchOfItWasNotTranscribed) {
    const std::string kCutShort =
        "The transcript below is cut short: the last 30 s of the meeting were not transcribed.";
    const std::vector<StoredMeeting> meetings = {
        {"Cut short standup", std::nullopt, 30, "Summary: coming soon. " + kCutShort, "",
         "Last 30 s not transcribed", "Summary: coming soon."},
        {"Complete retrospective", std::nullopt, 0,
         "Summary: coming soon. The transcript below is complete.", "", "",
         "Summary: coming soon."},
        {"Summarised planning", "The roadmap was agreed.", 30, "The roadmap was agreed.", kCutShort,
         "Last 30 s not transcribed", "The roadmap was agreed."},
    };
    e2e::ModelHost host;
    e2e::DesktopHome home;
    auto driver = std::make_unique<e2e::WebDriver>(
        ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver));
    for (const auto& meeting : meetings) {
        core::Json saved = {
            {"title", meeting.title},
            {"durationSec", 90},
            {"segments", core::Json::array({{{"startCs", 0},
                                             {"stopCs", 300},
                                             {"speaker", 0},
                                             {"text", "Good morning everyone."}}})}};
        if (meeting.summary)
            saved["summary"] = *meeting.summary;
        e2e::invoke(*driver, "library_save_meeting", {{"meeting", saved}});
    }
    ASSERT_TRUE(driver->quit_app(120s)) << "the app did not end";
    driver.reset();

    // What a stop before the transcript caught up leaves in the library.
    const fs::path database = home.app_data_dir() / "halvorn.db";
    for (const auto& meeting : meetings) {
        auto marked = testing_support::run_child({"/usr/bin/sqlite3", database.string(),
                                                  "UPDATE meetings SET untranscribed_sec = " +
                                                      std::to_string(meeting.untranscribed_sec) +
                                                      " WHERE title = '" + meeting.title + "';"},
                                                 "");
        ASSERT_EQ(marked.exit_code, 0) << marked.err;
    }

    driver = std::make_unique<e2e::WebDriver>(
        ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host.app_env(home));
    ASSERT_TRUE(driver->click("Library"));
    ASSERT_TRUE(driver->wait_for_text("Last 30 s not transcribed")) << driver->page_text();
    e2e::window_shots(*driver, kShots, "02-library-with-a-meeting-cut-short");
    for (const e2e::WindowSize& size : e2e::kCheckedSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_NO_FATAL_FAILURE(e2e::resize_window(*driver, size));
        // Each row's title, its word of the seconds missing ("" for none),
        // whether that word shows whole inside the row, and its summary line.
        auto rows = driver->execute(R"(
            return [...document.querySelectorAll("[data-testid='library-row']")].map((row) => {
                const tag = row.querySelector("[data-testid='row-cut-short']");
                const body = row.querySelector("[data-testid='row-summary']").parentElement
                    .parentElement.getBoundingClientRect();
                const r = tag ? tag.getBoundingClientRect() : null;
                return [row.querySelector('button').textContent, tag ? tag.textContent : '',
                        !tag || (tag.scrollWidth <= tag.clientWidth && r.left >= body.left &&
                                 r.right <= body.right + 1 && r.right <= window.innerWidth),
                        row.querySelector("[data-testid='row-summary']").textContent];
            });
        )");
        ASSERT_EQ(rows.size(), meetings.size()) << rows.dump();
        for (const auto& meeting : meetings) {
            auto row = std::find_if(rows.begin(), rows.end(), [&](const core::Json& r) {
                return r[0].get<std::string>().find(meeting.title) != std::string::npos;
            });
            ASSERT_NE(row, rows.end()) << meeting.title << ": " << rows.dump();
            EXPECT_EQ((*row)[1], meeting.row_cut_short) << rows.dump();
            EXPECT_EQ((*row)[2], true) << "the seconds missing are cut: " << rows.dump();
            EXPECT_EQ((*row)[3], meeting.row_summary) << rows.dump();
        }
        EXPECT_EQ(driver->page_text().find("The transcript below"), std::string::npos)
            << "a row speaks of a transcript below it: " << driver->page_text();
    }
    for (const auto& meeting : meetings) {
        SCOPED_TRACE(meeting.title);
        ASSERT_TRUE(driver->click(meeting.title));
        EXPECT_TRUE(driver->wait_for_text_in("dialog[open] [data-testid='detail-summary']",
                                             meeting.shown_summary))
            << driver->page_text();
        EXPECT_EQ(driver->text_of("dialog[open] [data-testid='detail-summary']"),
                  meeting.shown_summary);
        EXPECT_EQ(driver->text_of("dialog[open] [data-testid='detail-cut-short']"),
                  meeting.cut_short);
        ASSERT_TRUE(driver->click_within("dialog[open]", "Close"));
        ASSERT_TRUE(e2e::within(30s, [&] {
            return driver->execute("return document.querySelectorAll('dialog[open]').length;") == 0;
        })) << driver->page_text();
    }
}

}  // namespace
