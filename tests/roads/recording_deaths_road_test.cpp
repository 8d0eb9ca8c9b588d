// Whatever dies after the words are spoken — the app (SIGKILL, SIGTERM), its
// engine or its pages' web process — at each phase of a dictation (while it
// records, while it is transcribed) and of a meeting (while it records, while
// it stops and finishes), on the real application: each recording ends as
// one library row or as audio kept in Recordings, nothing is left in the
// scratch folders, and no process outlives the app.
#include "recording_deaths.h"
#include "support/build_files.h"

namespace {

using namespace roads;

TEST_F(RecordingDeathsRoad, EachRecordingEndsAsOneRowOrKeptAudioWhateverDies) {
    documents_in_home(home_);
    testing_support::write_file(home_.app_data_dir() / "settings.json",
                                R"({"storage": {"keepAudio": false}})");
    start_app();
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
    ASSERT_TRUE(driver_->wait_for_text("Ready"));
    app_ = driver_->app_pid();

    const Row dictation_rows[] = {
        {"app killed while it records", Death::AppKilled, Phase::Recording},
        {"app killed while it is transcribed", Death::AppKilled, Phase::AfterStop},
        {"app terminated while it is transcribed", Death::AppTerminated, Phase::AfterStop},
        {"engine killed while it is transcribed", Death::EngineKilled, Phase::AfterStop},
        {"engine killed while it records", Death::EngineKilled, Phase::Recording},
    };
    for (const auto& row : dictation_rows) {
        SCOPED_TRACE("dictation: " + row.name);
        const int rows_before = count("dictations");
        const auto kept_before = kept_recordings(home_, "Dictation").size();
        const int started = captures_started();
        e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
        ASSERT_TRUE(e2e::within(60s, [&] { return captures_started() > started; }))
            << app_log_tail(home_);
        pulse().play(testing_support::test_data_dir() / "jfk.wav");
        if (row.phase == Phase::Recording) {
            ASSERT_NO_FATAL_FAILURE(die(row.death));
            e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        } else {
            e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
            ASSERT_NO_FATAL_FAILURE(die(row.death));
        }
        auto ended = [&] {
            return count("dictations") - rows_before +
                   static_cast<int>(kept_recordings(home_, "Dictation").size() - kept_before);
        };
        ASSERT_TRUE(e2e::within(240s, [&] { return ended() >= 1; })) << app_log_tail(home_);
        EXPECT_TRUE(e2e::within(60s, [&] { return records_left().empty(); }))
            << records_left().front();
        EXPECT_EQ(ended(), 1) << "one row or one kept recording, not both\n" << app_log_tail(home_);
    }

    const Row meeting_rows[] = {
        {"app killed while it records", Death::AppKilled, Phase::Recording},
        {"app killed while it stops and finishes", Death::AppKilled, Phase::AfterStop},
        {"app terminated while it stops and finishes", Death::AppTerminated, Phase::AfterStop},
        // Last: the driver's session ends with the web process it drove.
        {"page lost while it stops and finishes", Death::PageKilled, Phase::AfterStop},
    };
    for (const auto& row : meeting_rows) {
        SCOPED_TRACE("meeting: " + row.name);
        const int rows_before = count("meetings");
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        if (row.phase == Phase::AfterStop)
            e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        ASSERT_NO_FATAL_FAILURE(die(row.death));
        ASSERT_TRUE(e2e::within(240s, [&] { return count("meetings") > rows_before; }))
            << app_log_tail(home_);
        EXPECT_TRUE(e2e::within(120s, [&] { return records_left().empty(); }))
            << records_left().front() << "\n"
            << app_log_tail(home_);
        EXPECT_EQ(count("meetings"), rows_before + 1) << "one row per recording";
        EXPECT_NE(query("SELECT count(*) FROM meeting_segments WHERE meeting_id = (SELECT id FROM "
                        "meetings ORDER BY created_at DESC LIMIT 1);"),
                  "0\n")
            << "the meeting's lines";
    }
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
