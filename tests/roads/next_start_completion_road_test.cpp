// What a start completes of a recording the run before it left, on the real
// application: a dictation the user quit from the tray while it was being
// transcribed is transcribed and saved by the next start (not typed, no
// audio of it kept, the user told once); a start killed while it completes
// a meeting killed as it recorded leaves, after one more start, one row of
// that meeting holding its lines, at most one recording of it in
// Recordings (the one its row links) and no hidden copy there.
#include "recording_deaths.h"

#include <cstring>
#include <iostream>

namespace {

using namespace roads;

// The notices the main page lists for the user.
std::vector<std::string> notices_listed(e2e::WebDriver& driver) {
    std::vector<std::string> texts;
    auto listed = driver.execute(
        "return [...document.querySelectorAll(\"[aria-label='Notices'] li\")]"
        ".map((notice) => notice.textContent);");
    if (listed.is_array()) {
        for (const auto& text : listed)
            texts.push_back(text.get<std::string>());
    }
    return texts;
}

class NextStartCompletionRoad : public RecordingDeathsRoad {};

TEST_F(NextStartCompletionRoad, ADictationQuitWhileTranscribedIsSavedByTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const auto before = holdings();
    const int typed = logged({"insertion target"});
    ASSERT_NO_FATAL_FAILURE(dictation_spoken());
    // Its engine held still: the dictation waits for its words when the
    // user quits, and is never answered in this run.
    ASSERT_NO_FATAL_FAILURE(pause_engine());
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_TRUE(e2e::within(120s, [&] {
        auto record = open_record();
        return record && record->stopped();
    })) << app_log_tail(home_);
    ASSERT_NO_FATAL_FAILURE(quit_from_tray(/*engine_held=*/true));
    driver_.reset();
    ASSERT_TRUE(e2e::instance_released(home_.runtime_dir()));
    ASSERT_NO_FATAL_FAILURE(start_ready());

    // Its words are saved, or (what must not be) its audio is kept instead.
    ASSERT_TRUE(e2e::within(240s, [&] {
        return !rows_since(before.dictations, "dictations").empty() ||
               (records_left().empty() && !kept_since(before).empty());
    })) << recordings_logged();
    ASSERT_FALSE(rows_since(before.dictations, "dictations").empty())
        << "the dictation's words were not saved; kept instead:" << listed(kept_since(before))
        << "\n"
        << recordings_logged();
    ASSERT_NO_FATAL_FAILURE(expect_settled(before, "", /*linked=*/false));
    const auto rows = rows_since(before.dictations, "dictations");
    EXPECT_EQ(rows.size(), 1u) << "one row per recording";
    EXPECT_NE(row_value("dictations", rows.front(), "text"), "");
    EXPECT_EQ(kept_since(before), std::vector<fs::path>{})
        << "its words are saved: no audio of it is kept";
    EXPECT_EQ(logged({"insertion target"}), typed)
        << "the words of a dictation ended by a quit were typed at the next start";
    std::vector<std::string> told;
    auto about_dictations = [&] {
        told.clear();
        for (const auto& text : notices_listed(*driver_)) {
            if (text.find("ictation") != std::string::npos)
                told.push_back(text);
        }
        return !told.empty();
    };
    EXPECT_TRUE(e2e::within(60s, about_dictations)) << "the user was not told\n"
                                                    << driver_->page_text();
    EXPECT_EQ(told.size(), 1u) << "the user is told once";
    for (const auto& text : told)
        std::cout << "  told: " << text << std::endl;
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

TEST_F(NextStartCompletionRoad, AStartKilledWhileItCompletesAMeetingLeavesOneOfEach) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    const fs::path recordings =
        home_.data_dir().parent_path() / "Documents" / "Orvel" / "Recordings";
    fs::create_directories(recordings);

    // The start that completes the meeting is killed the moment it makes its
    // first file in Recordings (a copy under way, or the recording under its
    // name), or the moment a recording gets its name there.
    struct KillPoint {
        const char* name;
        bool named_only;
    };
    for (const KillPoint& point : {KillPoint{"the first file made in Recordings", false},
                                   KillPoint{"the first recording named in Recordings", true}}) {
        SCOPED_TRACE(std::string("the completing start killed at ") + point.name);
        const auto before = holdings();
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        const auto shown = live_lines_shown();
        ASSERT_NO_FATAL_FAILURE(end_app(Death::AppKilled));

        KillOnCreate killer(recordings, [&](const std::string& name) {
            return !point.named_only || !name.starts_with(".");
        });
        ASSERT_TRUE(killer.watching()) << std::strerror(errno);
        {
            e2e::AppProcess completing({ORVEL_E2E_APP_BINARY}, app_env());
            killer.aim_at(completing.pid());
            ASSERT_TRUE(e2e::within(240s, [&] { return !killer.made().empty(); }))
                << "the start put nothing of the meeting in Recordings\n"
                << recordings_logged();
            ASSERT_TRUE(completing.wait_exit(60s)) << "the start outlived its kill";
            std::cout << "  killed as " << killer.made() << " was made" << std::endl;
        }
        // The tray item the killed start registered, if it came that far, is
        // not the next start's.
        (void)tray_.wait_item(5s);
        ASSERT_TRUE(e2e::instance_released(home_.runtime_dir()));
        ASSERT_NO_FATAL_FAILURE(start_ready());
        ASSERT_NO_FATAL_FAILURE(expect_meeting_settled(before, shown, /*linked=*/false));
    }
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
