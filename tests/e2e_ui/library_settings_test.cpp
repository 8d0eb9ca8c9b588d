// The real application under a virtual display driven through WebKitWebDriver:
// after onboarding, a meeting saved through the library commands is found in
// the Library by search, opened, a speaker renamed (the exported file follows)
// and exported again; a meeting marked cut short has files that say so; a
// setting changed in Settings survives a restart.
// Screenshots of every screen at 800x700 and at a narrow width go to
// <build>/e2e-screenshots/library-settings/.
#include "core/json_dump.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs one app session that writes data and a second that reads part of it back, both started with
// the same `env` and so on the same home. The first session seeds two meetings through
// `e2e::invoke`, then works on them through clicks and typed text, checking the page as well as
// the exported files on disk. Its driver lives in an inner scope, and the second driver is built
// only once that scope has closed and `instance_released` has returned true.
const fs::path kLibrarySettingsShots =
    testing_support::binary_dir() / "e2e-screenshots" / "library-settings";

// A fatal gtest failure inside the helper returns only from the helper: the test is marked as
// failed but carries on with its next step.
void shots(e2e::WebDriver& driver, const std::string& name) {
    e2e::window_shots(driver, kLibrarySettingsShots, name);
}

using e2e::instance_released;

TEST(LibraryAndSettingsRoad, SavedMeetingIsFoundRenamedAndExportedAndASettingSurvivesARestart) {
    // Declared outside the inner block, so the host and the home outlive both drivers; locals are
    // destroyed in reverse order.
    e2e::ModelHost host;
    e2e::DesktopHome home;
    auto env = host.app_env(home);

    {
        e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
        // `onboard` is a function of its own, so a fatal failure in it would not end this test
        // without the wrapper.
        ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
        shots(driver, "01-home");

        core::Json meeting = {
            {"title", "Quarterly budget review"},
            {"durationSec", 754},
            {"summary", "Budget for the next quarter."},
            {"segments", core::Json::array({{{"startCs", 0},
                                             {"stopCs", 300},
                                             {"speaker", 0},
                                             {"text", "Let's start with the budget."}},
                                            {{"startCs", 400},
                                             {"stopCs", 900},
                                             {"speaker", 1},
                                             {"text", "The numbers are in the sheet."}}})},
        };
        std::string id =
            e2e::invoke(driver, "library_save_meeting", {{"meeting", meeting}}).get<std::string>();
        ASSERT_FALSE(id.empty());
        // Neither the title nor the content of this meeting contains "budget", so the search
        // further down has a row to filter out.
        std::string cut_short = e2e::invoke(driver, "library_save_meeting",
                                            {{"meeting",
                                              {{"title", "Design sync"},
                                               {"durationSec", 60},
                                               {"segments", core::Json::array()}}}})
                                    .get<std::string>();
        // Its transcript did not reach the end: its files say so, as its row does.
        e2e::invoke(driver, "library_mark_meeting_untranscribed",
                    {{"id", cut_short}, {"seconds", 41}});
        // Fetched after the mark, so the path and the file read through it belong to the meeting
        // as it stands once marked.
        core::Json stored = e2e::invoke(driver, "library_get_meeting", {{"id", cut_short}});
        const std::string written =
            testing_support::read_file(stored["exportedPath"].get<std::string>());
        // The mark was 41 seconds and the file is expected to say 40, so the text carries a
        // rounded figure and not the stored one.
        EXPECT_NE(written.find("Summary: coming soon. The transcript below is cut short: the last "
                               "40 s of the meeting were not transcribed."),
                  std::string::npos)
            << written;
        // Guards against a file that carries both messages, the cut-short notice and a claim of
        // completeness.
        EXPECT_EQ(written.find("is complete"), std::string::npos) << written;

        ASSERT_TRUE(driver.click("Meeting Console"));
        ASSERT_TRUE(driver.wait_for_text("Start a meeting and the live console opens here."));
        shots(driver, "02-console");

        ASSERT_TRUE(driver.click("Library"));
        // Both meetings have to be counted before the search is typed; otherwise the later absence
        // of "Design sync" could just mean it was never listed.
        ASSERT_TRUE(driver.wait_for_text("2 meetings")) << driver.page_text();
        e2e::type_into(driver, "input[type=search]", "budget");
        ASSERT_TRUE(driver.wait_for_text("Quarterly budget review"));
        EXPECT_EQ(driver.page_text().find("Design sync"), std::string::npos);
        shots(driver, "03-library");

        ASSERT_TRUE(driver.click("Quarterly budget review"));
        ASSERT_TRUE(driver.wait_for_text("Saved on your device")) << driver.page_text();
        // The button's label and the input's label both include the speaker's current name, so
        // these two steps depend on the name from before the rename.
        ASSERT_TRUE(driver.click("Edit speaker name Participants"));
        e2e::type_into(driver, "input[aria-label='speaker name Participants']", "Dana");
        ASSERT_TRUE(driver.wait_for_text("Dana")) << driver.page_text();
        shots(driver, "04-meeting-detail");

        // The export: the stored file is rewritten with the new name.
        std::string exported =
            e2e::invoke(driver, "library_export_meeting", {{"id", id}}).get<std::string>();
        // Fatal because the next check reads this file.
        ASSERT_TRUE(fs::exists(exported)) << exported;
        EXPECT_NE(testing_support::read_file(exported).find("Dana"), std::string::npos)
            << testing_support::read_file(exported);
        ASSERT_TRUE(driver.click("Close"));

        ASSERT_TRUE(driver.click("Settings"));
        ASSERT_TRUE(driver.wait_for_text("How your speech becomes text."));
        shots(driver, "05-settings");
        ASSERT_TRUE(driver.click("Typing"));
        // The click flips a switch, so the result depends on its starting state: on this fresh
        // home it has to go from off to on for the checks after the restart to hold.
        ASSERT_TRUE(driver.click("Type in lowercase"));
        // Waits for the confirmation before moving on, because the second session depends on this
        // change having been kept.
        ASSERT_TRUE(driver.wait_for_text("Saved"));

        ASSERT_TRUE(driver.click("Models"));
        ASSERT_TRUE(driver.wait_for_text("The models that turn your speech into text."));
        shots(driver, "06-models");

        ASSERT_TRUE(driver.click("Account"));
        ASSERT_TRUE(driver.wait_for_text("Check for updates"));
        shots(driver, "07-account");
        ASSERT_TRUE(driver.click("Report a bug"));
        ASSERT_TRUE(driver.wait_for_text("Tell us what happened"));
        shots(driver, "08-report-a-bug");
    }

    // A second start with the same home: no onboarding, the setting kept.
    ASSERT_TRUE(instance_released(fs::path(env.at("XDG_DATA_HOME"))));
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
    // Reaching Home without calling `onboard` again shows that the finished onboarding was
    // remembered too.
    ASSERT_TRUE(driver.wait_for_text("Recent dictations")) << driver.page_text();
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.click("Typing"));
    ASSERT_TRUE(driver.wait_for_text("Everything is typed in lowercase."));
    // Reads the switch's own state in addition to the sentence above; if no element matched,
    // `querySelector` would give null and the script would throw.
    auto checked = driver.execute(
        "return document.querySelector(\"[role=switch][aria-label='Type in lowercase']\")"
        ".getAttribute('aria-checked');");
    // `getAttribute` returns a string, not a boolean, so the dumped JSON is the word true inside
    // quotes.
    EXPECT_EQ(core::dump_json(checked), "\"true\"");
}

}  // namespace
