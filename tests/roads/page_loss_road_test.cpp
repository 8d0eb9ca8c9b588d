// The pages' web process killed in the middle of a meeting and of a
// dictation, on the real application: the pages load again and take over
// what the back end still records. The meeting shortcut then stops the
// meeting and it is saved with its live lines, those shown before the kill
// included; the dictation's words are saved or its audio is kept in
// Recordings with a notice; nothing keeps recording. A dictation key held
// while the page loads again and registers the shortcuts anew goes on
// recording until it is released. A dictation whose page is lost while its
// key is held is typed where the page would have typed it, and nothing else
// is; its HUD does not stay behind. A dictation whose page is lost while its
// words are made is typed too.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/process_tree.h"
#include "road.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>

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

// The WebDriver session ends with the web process it drove: after the kill
// the road reads the app's log, its library file and its folders instead.
class PageLossRoad : public AppRoad {
  protected:
    core::Json current() { return e2e::invoke(*driver_, "capture_current", core::Json::object()); }
    bool logged(const std::string& line, std::chrono::seconds bound) {
        return e2e::within(bound, [&] { return home_.app_logs().find(line) != std::string::npos; });
    }
    std::size_t times_logged(const std::string& line) {
        const std::string logs = home_.app_logs();
        std::size_t count = 0;
        for (auto at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1))
            ++count;
        return count;
    }
    // The app's windows shown on the display other than the main one.
    std::vector<std::string> small_windows_shown(pid_t app) {
        auto shown = testing_support::run_child(
            {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(app)}, "");
        std::vector<std::string> names;
        std::istringstream ids(shown.out);
        for (std::string id; std::getline(ids, id);) {
            std::string name = trimmed(e2e::run_tool({"/usr/bin/xdotool", "getwindowname", id}));
            if (name != "ORVEL")
                names.push_back(id + " '" + name + "'");
        }
        return names;
    }
    // The app started, onboarded and ready; `app` its process.
    void start_onboarded(pid_t& app) {
        start_app();
        ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
        ASSERT_TRUE(driver_->wait_for_text("Ready"));
        app = driver_->app_pid();
    }
    // The program's window has the keyboard focus.
    void focus(const e2e::AppProcess& window) {
        ASSERT_TRUE(e2e::within(30s, [&] { return !reported_window(window).empty(); }));
        e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(window)});
    }
    // A dictation started with its shortcut and spoken into; the key is
    // still held.
    void dictation_spoken() {
        const auto captures_before = times_logged(" started with ");
        e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
        ASSERT_TRUE(e2e::within(60s, [&] {
            return times_logged(" started with ") > captures_before;
        })) << app_log_tail(home_);
        pulse().play(testing_support::test_data_dir() / "jfk.wav");
    }
    // The dictation's words are saved, and they are what `window` was typed.
    void expect_typed_as_saved(const e2e::AppProcess& window) {
        std::string saved;
        ASSERT_TRUE(e2e::within(240s, [&] {
            saved = letters(query("SELECT text FROM dictations;"));
            return !saved.empty();
        })) << app_log_tail(home_);
        EXPECT_TRUE(e2e::within(60s, [&] { return letters(typed_text(window)) == saved; }))
            << "typed: '" << typed_text(window) << "'\nsaved: '" << saved << "'\n"
            << app_log_tail(home_);
    }
    // Whether a recording's record in scratch says its words are being made.
    bool transcribing_recorded() {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(home_.cache_dir(), ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("record-") || entry.path().extension() != ".json")
                continue;
            auto record =
                core::Json::parse(testing_support::read_file(entry.path()), nullptr, false);
            if (record.is_object() && record.value("state", "") == "transcribing")
                return true;
        }
        return false;
    }
    std::string query(const std::string& sql) {
        return testing_support::run_child(
                   {"/usr/bin/sqlite3", (home_.app_data_dir() / "halvorn.db").string(), sql}, "")
            .out;
    }
};

TEST_F(PageLossRoad, AMeetingAndADictationSurviveTheirPagesWebProcess) {
    auto shots = road_shots("page-loss");
    documents_in_home(home_);
    start_app();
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
    const std::string meeting = std::to_string(before["captureId"].get<std::uint64_t>());
    shots.screen("01-meeting-before-the-kill");

    ASSERT_NO_FATAL_FAILURE(kill_web_process(app));
    // The main page loads again and takes the meeting over.
    ASSERT_TRUE(logged("taking over: the meeting of capture " + meeting, 120s))
        << app_log_tail(home_);
    shots.screen("02-meeting-taken-over");

    // The shortcut stops it; it is saved with the lines from before the kill.
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(logged("capture " + meeting + " finished", 180s)) << app_log_tail(home_);
    std::string saved;
    ASSERT_TRUE(e2e::within(180s, [&] {
        saved = letters(query("SELECT text FROM meeting_segments ORDER BY id;"));
        return !saved.empty();
    })) << app_log_tail(home_);
    ASSERT_TRUE(e2e::within(
        60s,
        [&] {
            saved = letters(query("SELECT text FROM meeting_segments ORDER BY id;"));
            for (const auto& line : before["live"]["segments"]) {
                if (saved.find(letters(line["text"].get<std::string>())) == std::string::npos)
                    return false;
            }
            return true;
        }))
        << core::dump_json(before["live"]["segments"]) << "\n"
        << saved;
    EXPECT_EQ(query("SELECT count(*) FROM meetings;"), "1\n");
    shots.screen("03-meeting-saved");

    // A dictation whose page is lost right after the release: its words are
    // saved, or its audio is kept in Recordings.
    const std::string dictations_before = query("SELECT count(*) FROM dictations;");
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(logged("started with 1 source(s)", 60s)) << app_log_tail(home_);
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_NO_FATAL_FAILURE(kill_web_process(app));
    ASSERT_TRUE(e2e::within(240s, [&] {
        return query("SELECT count(*) FROM dictations;") != dictations_before ||
               !kept_recordings(home_, "Dictation").empty();
    })) << app_log_tail(home_);
    shots.screen("04-dictation-after-the-kill");

    // Nothing keeps recording: every capture that started has finished.
    auto count = [&](const std::string& what) {
        std::istringstream log(home_.app_logs());
        int found = 0;
        for (std::string line; std::getline(log, line);)
            found += line.find("halvorn::capture: capture ") != std::string::npos &&
                     line.find(what) != std::string::npos;
        return found;
    };
    EXPECT_TRUE(e2e::within(120s, [&] { return count(" finished: ") == count(" started with "); }))
        << app_log_tail(home_);
    // The session is gone with the web process: the app ends as a session's end ends it.
    ::kill(app, SIGTERM);
}

}  // namespace

TEST_F(PageLossRoad, ADictationKeyHeldAcrossThePagesReloadIsNoNewPress) {
    start_app();
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
    ASSERT_TRUE(driver_->wait_for_text("Ready"));
    const pid_t app = driver_->app_pid();
    const std::string registered = "shortcuts registered (dictate true";
    const auto registrations = times_logged(registered);

    const auto captures_before = times_logged(" started with ");
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(e2e::within(60s, [&] { return times_logged(" started with ") > captures_before; }))
        << app_log_tail(home_);
    // The capture the key started: the last one started.
    const std::string logs = home_.app_logs();
    const std::regex started("capture (\\d+) started with 1 source");
    std::string capture;
    for (std::sregex_iterator at(logs.begin(), logs.end(), started), end; at != end; ++at)
        capture = "capture " + (*at)[1].str();
    ASSERT_FALSE(capture.empty()) << app_log_tail(home_);
    ASSERT_NO_FATAL_FAILURE(kill_web_process(app));
    ASSERT_TRUE(logged("taking over: the dictate of " + capture, 120s)) << app_log_tail(home_);
    // The page that loaded registers the shortcuts anew while the key is
    // held and repeats.
    ASSERT_TRUE(e2e::within(120s, [&] { return times_logged(registered) > registrations; }))
        << app_log_tail(home_);
    const auto repeats_seen = times_logged("hotkey:dictate kind=press");
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    EXPECT_EQ(times_logged("hotkey:dictate kind=press"), repeats_seen) << app_log_tail(home_);
    EXPECT_EQ(times_logged(capture + " finished"), 0u) << app_log_tail(home_);

    // Its release ends it.
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    EXPECT_TRUE(logged(capture + " finished", 120s)) << app_log_tail(home_);
    ::kill(app, SIGTERM);
}

TEST_F(PageLossRoad, ADictationHeldWhenItsPageIsLostIsTypedAloneAndItsHudGoes) {
    auto shots = road_shots("page-loss-held");
    pid_t app = -1;
    ASSERT_NO_FATAL_FAILURE(start_onboarded(app));

    // Another program's window has the keyboard focus.
    e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
    ASSERT_NO_FATAL_FAILURE(focus(text_window));
    ASSERT_NO_FATAL_FAILURE(dictation_spoken());
    // The HUD shows the dictation as it records.
    ASSERT_TRUE(e2e::within(30s, [&] { return !small_windows_shown(app).empty(); }));
    // Released while the pages load again.
    ASSERT_NO_FATAL_FAILURE(kill_web_process(app));
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});

    // The words saved are the words typed, and nothing else was typed.
    ASSERT_NO_FATAL_FAILURE(expect_typed_as_saved(text_window));
    shots.screen("01-held-dictation-typed");
    // The HUD went with its dictation.
    std::vector<std::string> shown;
    EXPECT_TRUE(e2e::within(20s, [&] {
        shown = small_windows_shown(app);
        return shown.empty();
    })) << ::testing::PrintToString(shown);
    ::kill(app, SIGTERM);
}

// A dictation whose page is lost while its words are made (its engine held
// still until the page is gone): the words the engine then gives are saved,
// and typed where the page would have typed them.
TEST_F(PageLossRoad, ADictationWhosePageIsLostAsItsWordsAreMadeIsTyped) {
    pid_t app = -1;
    ASSERT_NO_FATAL_FAILURE(start_onboarded(app));

    e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
    ASSERT_NO_FATAL_FAILURE(focus(text_window));
    ASSERT_NO_FATAL_FAILURE(dictation_spoken());
    pid_t engine = -1;
    for (pid_t child : e2e::descendants(app)) {
        if (e2e::command_name(child).starts_with("kesto"))
            engine = child;
    }
    ASSERT_GT(engine, 0) << "no engine under the app";
    ASSERT_EQ(::kill(engine, SIGSTOP), 0);
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    // Its page asked for its words: its record says so.
    ASSERT_TRUE(e2e::within(120s, [&] { return transcribing_recorded(); })) << app_log_tail(home_);
    const auto losses_before = times_logged("the page of window main was lost");
    ASSERT_NO_FATAL_FAILURE(kill_web_process(app));
    // The engine goes on once the app knows the page is gone.
    EXPECT_TRUE(e2e::within(60s, [&] {
        return times_logged("the page of window main was lost") > losses_before;
    })) << app_log_tail(home_);
    ::kill(engine, SIGCONT);

    ASSERT_NO_FATAL_FAILURE(expect_typed_as_saved(text_window));
    ::kill(app, SIGTERM);
}
