// The pages' web process killed in the middle of a meeting and of a
// dictation, on the real application: the pages load again and take over
// what the back end still records. The meeting shortcut then stops the
// meeting and it is saved with its live lines, those shown before the kill
// included; the dictation's words are saved or its audio is kept in
// Recordings with a notice; nothing keeps recording.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/process_tree.h"
#include "road.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace roads;

// Kills the pages' web process (all three windows share it) with SIGKILL.
void kill_web_process(pid_t app) {
    pid_t web = -1;
    for (pid_t child : e2e::descendants(app)) {
        // The command name is cut to 15 characters.
        if (e2e::command_name(child).starts_with("WebKitWebProces"))
            web = child;
    }
    ASSERT_GT(web, 0) << "no web process under the app";
    ASSERT_EQ(::kill(web, SIGKILL), 0);
    ASSERT_TRUE(e2e::within(30s, [&] { return !e2e::alive(web); }));
}

std::vector<fs::path> recordings_named(const e2e::DesktopHome& home, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home.data_dir().parent_path(), ec)) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() == "Recordings" &&
            entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    return found;
}

class PageLossRoad : public capture_testing::WithPulseServer {
  protected:
    core::Json current() { return e2e::invoke(*driver_, "capture_current", core::Json::object()); }
    // The page has loaded again and its bridge answers.
    bool page_back() {
        return e2e::within(120s, [&] {
            try {
                current();
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
    }

    ModelHost host_;
    e2e::DesktopHome home_;
    std::unique_ptr<e2e::WebDriver> driver_;
};

TEST_F(PageLossRoad, AMeetingAndADictationSurviveTheirPagesWebProcess) {
    auto shots = road_shots("page-loss");
    const fs::path root = home_.data_dir().parent_path();
    testing_support::write_file(root / "config" / "user-dirs.dirs",
                                "XDG_DOCUMENTS_DIR=\"" + (root / "Documents").string() + "\"\n");
    driver_ = std::make_unique<e2e::WebDriver>(
        ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host_.app_env(home_));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
    ASSERT_TRUE(driver_->wait_for_text("Ready"));
    const pid_t app = driver_->app_pid();

    // A meeting with live lines on screen.
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver_->wait_for_text("Listening", 30s)) << driver_->page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    core::Json before;
    ASSERT_TRUE(e2e::within(240s, [&] {
        before = current();
        return before.is_object() && before["live"].is_object() &&
               !before["live"]["segments"].empty();
    })) << core::dump_json(before);
    const auto meeting_capture = before["captureId"];
    shots.screen("01-meeting-before-the-kill");

    ASSERT_NO_FATAL_FAILURE(kill_web_process(app));
    ASSERT_TRUE(page_back());
    // The new page found the meeting and shows it recording.
    ASSERT_TRUE(driver_->wait_for_text("REC", 60s)) << driver_->page_text();
    EXPECT_EQ(current()["captureId"], meeting_capture);
    shots.screen("02-meeting-taken-over");

    // The shortcut stops it; it is saved with the lines from before the kill.
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver_->wait_for_text("Saved on your device", 180s)) << driver_->page_text();
    EXPECT_EQ(current(), nullptr);
    auto meetings = e2e::invoke(*driver_, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
    auto meeting = e2e::invoke(*driver_, "library_get_meeting", {{"id", meetings[0]["id"]}});
    std::string saved;
    for (const auto& segment : meeting["segments"])
        saved += segment["text"].get<std::string>() + "\n";
    for (const auto& line : before["live"]["segments"])
        EXPECT_NE(saved.find(line["text"].get<std::string>()), std::string::npos)
            << line["text"] << "\n"
            << saved;
    shots.screen("03-meeting-saved");

    // A dictation whose page is lost right after the release: its words are
    // saved, or its audio is kept in Recordings and the user is told.
    const auto dictations_before =
        e2e::invoke(*driver_, "library_list_dictations", core::Json::object()).size();
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver_->wait_for_text("Recording", 30s)) << driver_->page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_NO_FATAL_FAILURE(kill_web_process(app));
    ASSERT_TRUE(page_back());
    ASSERT_TRUE(e2e::within(240s, [&] {
        bool saved_words =
            e2e::invoke(*driver_, "library_list_dictations", core::Json::object()).size() >
            dictations_before;
        bool kept = !recordings_named(home_, "Dictation").empty() &&
                    driver_->page_text().find("A dictation was interrupted") != std::string::npos;
        return saved_words || kept;
    })) << driver_->page_text();
    shots.screen("04-dictation-after-the-kill");

    // Nothing keeps recording.
    EXPECT_EQ(current(), nullptr);
}

}  // namespace
