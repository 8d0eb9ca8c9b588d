// Whatever dies after the words are spoken — the app (SIGKILL, SIGTERM), its
// engine or its pages' web process — at each phase of a dictation (while it
// records, while it is transcribed) and of a meeting (while it records, while
// it stops and finishes), on the real application: each recording ends as
// one library row or as audio kept in Recordings, nothing is left in the
// scratch folders, no process outlives the app, and kept audio is told. A
// meeting whose engine was killed goes on with live lines of what is said
// after the kill.
#include "recording_deaths.h"
#include "support/build_files.h"

namespace {

using namespace roads;

// The running recording's recorded time (pauses left out).
std::int64_t recorded_centiseconds(e2e::WebDriver& driver) {
    auto current = e2e::invoke(driver, "capture_current", core::Json::object());
    return (current["elapsedMs"].get<std::int64_t>() - current["pausedMs"].get<std::int64_t>()) /
           10;
}

// Where the running meeting's last live line starts; -1 before any.
std::int64_t last_live_line_cs(e2e::WebDriver& driver) {
    auto current = e2e::invoke(driver, "capture_current", core::Json::object());
    if (!current.is_object() || !current["live"].is_object() || current["live"]["segments"].empty())
        return -1;
    return current["live"]["segments"].back()["startCs"].get<std::int64_t>();
}

TEST_F(RecordingDeathsRoad, EachRecordingEndsAsOneRowOrKeptAudioWhateverDies) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const Row dictation_rows[] = {
        {"app killed while it records", Death::AppKilled, Phase::Recording},
        {"app killed while it is transcribed", Death::AppKilled, Phase::AfterStop},
        {"app terminated while it is transcribed", Death::AppTerminated, Phase::AfterStop},
        {"engine killed while it is transcribed", Death::EngineKilled, Phase::AfterStop},
        {"engine killed while it records", Death::EngineKilled, Phase::Recording},
        {"page lost while it is transcribed", Death::PageKilled, Phase::AfterStop},
    };
    for (const auto& row : dictation_rows) {
        SCOPED_TRACE("dictation: " + row.name);
        const auto before = dictations_seen();
        ASSERT_NO_FATAL_FAILURE(dictation_spoken());
        if (row.phase == Phase::Recording) {
            ASSERT_NO_FATAL_FAILURE(die(row.death));
            e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        } else {
            e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
            ASSERT_NO_FATAL_FAILURE(die(row.death));
        }
        const bool page_lost = row.death == Death::PageKilled;
        ASSERT_NO_FATAL_FAILURE(expect_dictation_ended_once(before, !page_lost));
        // The driver's session ended with the web process it drove: the
        // rows after it are driven in a new start.
        if (page_lost) {
            ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
            ASSERT_NO_FATAL_FAILURE(start_again());
        }
    }

    const Row meeting_rows[] = {
        {"app killed while it records", Death::AppKilled, Phase::Recording},
        {"app terminated while it records", Death::AppTerminated, Phase::Recording},
        {"engine killed while it records", Death::EngineKilled, Phase::Recording},
        {"app killed while it stops and finishes", Death::AppKilled, Phase::AfterStop},
        {"app terminated while it stops and finishes", Death::AppTerminated, Phase::AfterStop},
        {"engine killed while it stops and finishes", Death::EngineKilled, Phase::AfterStop},
        // Last: the driver's session ends with the web process it drove.
        {"page lost while it stops and finishes", Death::PageKilled, Phase::AfterStop},
    };
    for (const auto& row : meeting_rows) {
        SCOPED_TRACE("meeting: " + row.name);
        const int rows_before = count("meetings");
        const auto kept_before = kept_recordings(home_, "Meeting").size();
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        const auto shown = live_lines_shown();
        if (row.phase == Phase::AfterStop)
            e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        // An engine killed while the meeting records: the room goes on.
        const bool talks_on = row.death == Death::EngineKilled && row.phase == Phase::Recording;
        const std::int64_t recorded_cs = talks_on ? recorded_centiseconds(*driver_) : 0;
        ASSERT_NO_FATAL_FAILURE(die(row.death));
        if (talks_on) {
            // The room goes on talking: once the engine is back, lines of
            // what was said after the kill come, and the user stops.
            pulse().play(testing_support::test_data_dir() / "jfk.wav");
            ASSERT_TRUE(
                e2e::within(240s, [&] { return last_live_line_cs(*driver_) >= recorded_cs; }))
                << "no live line after the kill at " << recorded_cs << " cs\n"
                << app_log_tail(home_);
            e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        }
        ASSERT_NO_FATAL_FAILURE(expect_meeting_saved_once(rows_before, kept_before, shown,
                                                          row.death != Death::PageKilled));
        if (talks_on) {
            EXPECT_GE(std::stoll(query("SELECT max(start_cs) FROM meeting_segments WHERE "
                                       "meeting_id = (SELECT id FROM meetings ORDER BY created_at "
                                       "DESC LIMIT 1);")),
                      recorded_cs)
                << "the saved meeting holds no line of what was said after the kill";
        }
        if (row.death == Death::EngineKilled) {
            EXPECT_EQ(query("SELECT untranscribed_sec FROM meetings ORDER BY created_at DESC "
                            "LIMIT 1;"),
                      "0.0\n")
                << "what the dead engine owed is transcribed once it is back";
        }
    }
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
