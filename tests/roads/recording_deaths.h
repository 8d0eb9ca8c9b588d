// The deaths roads' fixture: the app started on its own display and sound
// server, what it has stored and left in scratch, and the deaths it is dealt
// (the app started again when it was the app that died).
#pragma once

#include "e2e/process_tree.h"
#include "road.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

namespace roads {

enum class Death { AppKilled, AppTerminated, EngineKilled, PageKilled };
enum class Phase { Recording, AfterStop };

struct Row {
    std::string name;
    Death death;
    Phase phase;
};

inline pid_t descendant_named(pid_t app, const std::string& prefix) {
    for (pid_t child : e2e::descendants(app)) {
        // The command name is cut to 15 characters.
        if (e2e::command_name(child).starts_with(prefix))
            return child;
    }
    return -1;
}

class RecordingDeathsRoad : public AppRoad {
  protected:
    std::string query(const std::string& sql) {
        return testing_support::run_child(
                   {"/usr/bin/sqlite3", (home_.app_data_dir() / "halvorn.db").string(), sql}, "")
            .out;
    }
    int count(const std::string& table) {
        auto out = query("SELECT count(*) FROM " + table + ";");
        return out.empty() ? -1 : std::stoi(out);
    }
    // Records of recordings still owed something, in the scratch folders.
    std::vector<fs::path> records_left() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(home_.cache_dir(), ec)) {
            if (entry.path().filename().string().starts_with("record-"))
                found.push_back(entry.path());
        }
        return found;
    }
    int captures_started() {
        std::istringstream log(home_.app_logs());
        int found = 0;
        for (std::string line; std::getline(log, line);)
            found += line.find(" started with ") != std::string::npos &&
                     line.find(" source(s)") != std::string::npos;
        return found;
    }
    void start_ready() {
        start_app();
        ASSERT_TRUE(driver_->wait_for_text("Ready", 120s)) << driver_->page_text();
        app_ = driver_->app_pid();
    }
    // The first start: documents in the home, no audio kept unless a
    // recording is interrupted, the user onboarded and the model ready.
    void start_onboarded() {
        documents_in_home(home_);
        testing_support::write_file(home_.app_data_dir() / "settings.json",
                                    R"({"storage": {"keepAudio": false}})");
        start_app();
        ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
        ASSERT_TRUE(driver_->wait_for_text("Ready"));
        app_ = driver_->app_pid();
    }
    // The app started again once it has ended.
    void start_again() {
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.runtime_dir()));
        ASSERT_NO_FATAL_FAILURE(start_ready());
    }
    // A dictation started with its shortcut and spoken into; the key is
    // still held.
    void dictation_spoken() {
        const int started = captures_started();
        e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
        ASSERT_TRUE(e2e::within(60s, [&] { return captures_started() > started; }))
            << app_log_tail(home_);
        pulse().play(testing_support::test_data_dir() / "jfk.wav");
    }
    // The dictations the library holds and those kept in Recordings: what
    // the next dictation's end is counted from.
    struct DictationsSeen {
        int rows;
        std::size_t kept;
    };
    DictationsSeen dictations_seen() {
        return {count("dictations"), kept_recordings(home_, "Dictation").size()};
    }
    // The dictation ends as one row or one kept recording, nothing of it is
    // left in scratch, and a kept one is told in the page (when `page` says
    // the driver still has one).
    void expect_dictation_ended_once(const DictationsSeen& before, bool page = true) {
        auto kept = [&] {
            return static_cast<int>(kept_recordings(home_, "Dictation").size() - before.kept);
        };
        auto ended = [&] { return count("dictations") - before.rows + kept(); };
        ASSERT_TRUE(e2e::within(240s, [&] { return ended() >= 1; })) << app_log_tail(home_);
        EXPECT_TRUE(e2e::within(60s, [&] { return records_left().empty(); }))
            << records_left().front();
        EXPECT_EQ(ended(), 1) << "one row or one kept recording, not both\n" << app_log_tail(home_);
        if (page && kept() > 0) {
            EXPECT_TRUE(driver_->wait_for_text("A dictation was interrupted", 120s))
                << driver_->page_text();
        }
    }
    // The running meeting's live lines so far, as the page was given them.
    std::vector<std::string> live_lines_shown() {
        std::vector<std::string> lines;
        auto current = e2e::invoke(*driver_, "capture_current", core::Json::object());
        if (current.is_object() && current["live"].is_object()) {
            for (const auto& line : current["live"]["segments"])
                lines.push_back(line["text"].get<std::string>());
        }
        return lines;
    }
    // `table` gains one row, and no more, over `rows_before`; nothing of the
    // recording is left in scratch.
    void expect_one_row_more(const std::string& table, int rows_before) {
        ASSERT_TRUE(e2e::within(240s, [&] { return count(table) > rows_before; }))
            << app_log_tail(home_);
        EXPECT_TRUE(e2e::within(120s, [&] { return records_left().empty(); }))
            << records_left().front() << "\n"
            << app_log_tail(home_);
        EXPECT_EQ(count(table), rows_before + 1) << "one row per recording";
    }
    // The meeting ends as one row holding its lines, those `shown` before
    // the death among them; nothing of it is left in scratch, and audio kept
    // of it is told in the page (when `page` says the driver still has one).
    void expect_meeting_saved_once(int rows_before, std::size_t kept_before,
                                   const std::vector<std::string>& shown, bool page = true) {
        ASSERT_NO_FATAL_FAILURE(expect_one_row_more("meetings", rows_before));
        EXPECT_FALSE(shown.empty()) << "no live line was shown before the death";
        std::string saved;
        const std::string* missing = nullptr;
        EXPECT_TRUE(e2e::within(
            60s,
            [&] {
                saved =
                    letters(query("SELECT text FROM meeting_segments WHERE meeting_id = (SELECT id "
                                  "FROM meetings ORDER BY created_at DESC LIMIT 1) ORDER BY id;"));
                missing = nullptr;
                for (const auto& line : shown) {
                    if (saved.find(letters(line)) == std::string::npos)
                        missing = &line;
                }
                return !saved.empty() && !missing;
            }))
            << "the saved meeting lacks the line \"" << (missing ? *missing : "")
            << "\": " << saved;
        if (page && kept_recordings(home_, "Meeting").size() > kept_before) {
            EXPECT_TRUE(driver_->wait_for_text("A meeting was interrupted", 120s))
                << driver_->page_text();
        }
    }
    // The death, and the app started again when it was the app that died.
    void die(Death death) {
        switch (death) {
            case Death::AppKilled:
            case Death::AppTerminated: {
                auto helpers = e2e::descendants(app_);
                ASSERT_EQ(::kill(app_, death == Death::AppKilled ? SIGKILL : SIGTERM), 0);
                ASSERT_TRUE(e2e::within(60s, [&] { return !e2e::alive(app_); }));
                for (pid_t helper : helpers)
                    EXPECT_TRUE(e2e::within(10s, [&] { return !e2e::alive(helper); }))
                        << "process " << helper << " outlived the app";
                ASSERT_NO_FATAL_FAILURE(start_again());
                break;
            }
            case Death::EngineKilled:
            case Death::PageKilled: {
                pid_t victim = descendant_named(
                    app_, death == Death::EngineKilled ? "kesto" : "WebKitWebProces");
                ASSERT_GT(victim, 0) << "nothing to kill";
                ASSERT_EQ(::kill(victim, SIGKILL), 0);
                break;
            }
        }
    }

    // The app ended by `death` (killed or terminated), not started again:
    // start_ready() starts it.
    void end_app(Death death) {
        ASSERT_NO_FATAL_FAILURE(kill_app(app_, death == Death::AppKilled ? SIGKILL : SIGTERM));
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.runtime_dir()));
    }

    pid_t app_ = -1;
};

}  // namespace roads
