// A meeting, as a user walks it on the real application: the meeting
// shortcut starts it, speech played into the test microphone and into the
// default output comes back as live lines of both sources, the shortcut again
// stops it, the finish saves it, the offered polish pass runs over the
// recording, and the exported text file and its Markdown copy in the vault
// folder carry the polished transcript.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "road.h"
#include "support/beside_self.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using namespace roads;

// The text of the first element matching the selector; empty without one.
std::string text_of(e2e::WebDriver& driver, const std::string& selector) {
    auto text = driver.execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
        core::Json::array({selector}));
    return text.is_string() ? text.get<std::string>() : std::string();
}

class MeetingRoad : public capture_testing::WithPulseServer {};

TEST_F(MeetingRoad, ShortcutStartsLiveLinesOfBothSourcesThenSavedPolishedAndExported) {
    auto shots = road_shots("meeting");
    ModelHost host;
    e2e::DesktopHome home;
    const fs::path mirror = home.data_dir() / "vault";
    testing_support::TempDir sounds;
    const fs::path other_side = capture_testing::spoken_phrase(
        sounds.path(), "system",
        "Thanks everyone. The numbers are ready, and I will share my screen in a moment.");

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_NO_FATAL_FAILURE(set_vault_folder(driver, home, mirror));
    ASSERT_TRUE(driver.click("Home"));
    ASSERT_TRUE(driver.wait_for_text("Ready"));

    // The shortcut starts the meeting; the console shows it recording.
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver.wait_for_text("REC", 30s)) << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text("Listening", 30s)) << driver.page_text();
    shots.screen("01-console-listening");

    // The user and the other side speak at once: live lines of both.
    std::thread other([&] { pulse().play(other_side, "speakers"); });
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    other.join();
    ASSERT_TRUE(e2e::within(240s, [&] {
        std::string room = text_of(driver, "[aria-label='In the room']");
        return room.find("You") != std::string::npos &&
               room.find("Participants") != std::string::npos;
    })) << driver.page_text();
    std::string live = text_of(driver, "[data-testid='live-transcript']");
    EXPECT_NE(live.find("You"), std::string::npos) << live;
    EXPECT_NE(live.find("Participants"), std::string::npos) << live;
    shots.screen("02-console-live-lines");

    // The shortcut again stops it; the finish saves it and offers the polish.
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver.wait_for_text("Saved on your device", 120s)) << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text("A second pass over the recording", 180s))
        << driver.page_text();
    shots.screen("03-meeting-saved");
    auto meetings = e2e::invoke(driver, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
    const std::string id = meetings[0]["id"].get<std::string>();

    ASSERT_TRUE(driver.click("Polish transcript"));
    ASSERT_TRUE(driver.wait_for_text("Transcript polished", 300s)) << driver.page_text();
    shots.screen("04-meeting-polished");

    // The exported file and its Markdown copy hold the polished lines.
    auto meeting = e2e::invoke(driver, "library_get_meeting", {{"id", id}});
    ASSERT_TRUE(meeting["exportedPath"].is_string()) << core::dump_json(meeting);
    ASSERT_FALSE(meeting["segments"].empty()) << core::dump_json(meeting);
    fs::path exported = meeting["exportedPath"].get<std::string>();
    std::string text = testing_support::read_file(exported);
    fs::path markdown = mirror / (exported.stem().string() + ".md");
    std::string copy = testing_support::read_file(markdown);
    for (const auto& segment : meeting["segments"]) {
        std::string words = segment["text"].get<std::string>();
        words = words.substr(words.find_first_not_of(' '), 30);
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
        EXPECT_NE(copy.find(words), std::string::npos) << words << "\n" << markdown;
    }
    std::set<int> speakers;
    for (const auto& segment : meeting["segments"])
        speakers.insert(segment["speaker"].get<int>());
    EXPECT_EQ(speakers, (std::set<int>{0, 1})) << core::dump_json(meeting["segments"]);
}

}  // namespace
