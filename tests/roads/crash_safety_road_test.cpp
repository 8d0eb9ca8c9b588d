// Crash safety on the real application: killed with SIGKILL in the middle of
// a meeting and again in the middle of a dictation, it leaves no engine or
// recorder process behind, and each next start opens the library intact
// (SQLite's integrity check passes) with every row saved before the kill,
// and no live-meeting journal left in the scratch folder.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/process_tree.h"
#include "road.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

namespace {

using namespace roads;

// Kills the app with SIGKILL; every process it had started ends with it.
void kill_app(pid_t pid) {
    auto helpers = e2e::descendants(pid);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (pid_t helper : helpers) {
        EXPECT_TRUE(e2e::within(10s, [&] { return !e2e::alive(helper); }))
            << "process " << helper << " outlived the app: "
            << testing_support::read_file("/proc/" + std::to_string(helper) + "/cmdline");
    }
}

std::vector<fs::path> live_journals(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().starts_with("orvel-live-"))
            found.push_back(entry.path());
    }
    return found;
}

std::string integrity(const fs::path& database) {
    auto result = testing_support::run_child(
        {"/usr/bin/sqlite3", database.string(), "PRAGMA integrity_check;"}, "");
    return result.out + result.err;
}

class CrashSafetyRoad : public capture_testing::WithPulseServer {
  protected:
    void restart() {
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.runtime_dir()));
        EXPECT_EQ(integrity(home_.app_data_dir() / "halvorn.db"), "ok\n");
        driver_ = std::make_unique<e2e::WebDriver>(
            ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host_.app_env(home_));
        ASSERT_TRUE(driver_->wait_for_text("Recent dictations")) << driver_->page_text();
        ASSERT_TRUE(driver_->wait_for_text("Ready")) << driver_->page_text();
    }
    core::Json dictations() {
        return e2e::invoke(*driver_, "library_list_dictations", core::Json::object());
    }

    ModelHost host_;
    e2e::DesktopHome home_;
    std::unique_ptr<e2e::WebDriver> driver_;
};

TEST_F(CrashSafetyRoad, KilledMidMeetingAndMidDictationTheNextStartKeepsEverySavedRow) {
    auto shots = road_shots("crash-safety");
    driver_ = std::make_unique<e2e::WebDriver>(
        ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host_.app_env(home_));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
    ASSERT_TRUE(driver_->wait_for_text("Ready"));

    // A saved dictation and a saved meeting.
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver_->wait_for_text("Recording", 30s)) << driver_->page_text();
    pulse().play(fs::path(ORVEL_TEST_DATA) / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_TRUE(e2e::within(240s, [&] { return dictations().size() == 1; }))
        << driver_->page_text();
    const core::Json saved_dictations = dictations();
    std::string saved_meeting =
        e2e::invoke(*driver_, "library_save_meeting",
                    {{"meeting",
                      {{"title", "Saved before the crash"},
                       {"durationSec", 60},
                       {"segments", core::Json::array({{{"startCs", 0},
                                                        {"stopCs", 300},
                                                        {"speaker", 0},
                                                        {"text", "Kept through it all."}}})}}}})
            .get<std::string>();

    // Killed while a meeting records and its live lines come.
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver_->wait_for_text("Listening", 30s)) << driver_->page_text();
    pulse().play(fs::path(ORVEL_TEST_DATA) / "jfk.wav");
    ASSERT_TRUE(e2e::within(240s, [&] {
        return driver_->execute(
                   "return document.querySelectorAll("
                   "\"[data-testid='live-transcript'] article\").length;") > 0;
    })) << driver_->page_text();
    shots.screen("01-meeting-before-kill");
    kill_app(app_pid());

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(live_journals(home_.runtime_dir()).empty());
    EXPECT_EQ(dictations(), saved_dictations);
    auto meetings = e2e::invoke(*driver_, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
    EXPECT_EQ(meetings[0]["id"], saved_meeting);
    auto meeting = e2e::invoke(*driver_, "library_get_meeting", {{"id", saved_meeting}});
    EXPECT_EQ(meeting["segments"].size(), 1u) << core::dump_json(meeting);
    shots.screen("02-after-meeting-kill");

    // Killed while a dictation is being transcribed after the release.
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver_->wait_for_text("Recording", 30s)) << driver_->page_text();
    pulse().play(fs::path(ORVEL_TEST_DATA) / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    kill_app(app_pid());

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(dictations(), saved_dictations);
    meetings = e2e::invoke(*driver_, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
    ASSERT_TRUE(driver_->click("Library"));
    ASSERT_TRUE(driver_->wait_for_text("Saved before the crash")) << driver_->page_text();
    shots.screen("03-library-after-dictation-kill");
}

}  // namespace
