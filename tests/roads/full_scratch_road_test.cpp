// A scratch disk that fills up once the words are spoken, on the real
// application that keeps no audio unless it must: the stop can neither
// normalise nor mix what was recorded. A dictation ends as one row or with
// its audio kept and told; a meeting ends as one row holding every line
// shown, with the audio its live transcript did not reach kept and named by
// that row; a meeting spoken into of which no live line had come by its
// stop is heard as speech, not silence, and waits for its live transcript's
// finish; nothing is left in scratch.
#include "recording_deaths.h"

#include <cstdlib>

namespace {

using namespace roads;

class FullScratchRoad : public RecordingDeathsRoad {
  protected:
    // The scratch folders on a file system of their own with room for a
    // few minutes of recording, and the app started on them, keeping no
    // audio unless it must.
    void start_on_small_scratch() {
        scratch_on(disk_);
        ASSERT_NO_FATAL_FAILURE(start_onboarded(/*keep_audio=*/false));
        // The app keeps every meeting's audio unless told not to.
        const auto settings = core::Json::parse(
            testing_support::read_file(home_.app_data_dir() / "settings.json"), nullptr, false);
        ASSERT_TRUE(settings.is_object());
        EXPECT_FALSE(settings.value("storage", core::Json::object()).value("keepAudio", true))
            << settings.dump();
    }

    testing_support::SmallTmpfs disk_{16 * 1024 * 1024};
};

TEST_F(FullScratchRoad, ARecordingStoppedOnAFullScratchDiskLosesNothing) {
    ORVEL_REQUIRE_TMPFS(disk_);
    ASSERT_NO_FATAL_FAILURE(start_on_small_scratch());
    // The stop met the full disk: the app says so in its log.
    auto full_disk_met = [&](int before) {
        EXPECT_GT(logged({"No space left on device"}), before)
            << "the recording never met the full disk\n"
            << recordings_logged();
    };

    {
        SCOPED_TRACE("a dictation released on a full scratch disk");
        const auto before = dictations_seen();
        const int full_before = logged({"No space left on device"});
        ASSERT_NO_FATAL_FAILURE(dictation_spoken());
        ASSERT_NO_FATAL_FAILURE(fill_scratch(disk_));
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_NO_FATAL_FAILURE(expect_dictation_ended_once(before));
        full_disk_met(full_before);
        std::cout << "  the dictation: "
                  << (count("dictations") > before.rows ? "a row" : "its audio kept in Recordings")
                  << std::endl;
        fs::remove(disk_ / "filler");
    }
    {
        SCOPED_TRACE("a meeting stopped on a full scratch disk");
        const int rows_before = count("meetings");
        const auto kept_before = kept_recordings(home_, "Meeting").size();
        const int full_before = logged({"No space left on device"});
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        ASSERT_NO_FATAL_FAILURE(fill_scratch(disk_));
        const auto shown = live_lines_shown();
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        // Not interrupted: audio kept of it is found with the meeting.
        ASSERT_NO_FATAL_FAILURE(
            expect_meeting_saved_once(rows_before, kept_before, shown, /*page=*/false));
        full_disk_met(full_before);
        if (kept_recordings(home_, "Meeting").size() > kept_before) {
            std::string audio;
            EXPECT_TRUE(e2e::within(60s, [&] {
                audio = trimmed(
                    query("SELECT audio_path FROM meetings ORDER BY created_at DESC LIMIT 1;"));
                return !audio.empty();
            })) << "the meeting does not name the audio kept of it";
            EXPECT_TRUE(fs::is_regular_file(audio)) << audio;
        }
        std::cout << "  the meeting: a row"
                  << (kept_recordings(home_, "Meeting").size() > kept_before
                          ? ", its audio kept in Recordings"
                          : "")
                  << ", untranscribed " << newest_meeting_untranscribed() << std::endl;
        fs::remove(disk_ / "filler");
    }
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

// The engine held still from the meeting's start, so that no live line has
// come when the meeting is stopped with speech heard by its microphone, and
// the scratch disk full at the stop: no channel is normalised, yet the
// gates' speech is the meeting's, not silence. The meeting is not settled
// while its live transcript still owes its finish; once the engine is let
// go, it is one row, never removed as silent, holding the lines its finish
// made, and the audio no line holds kept in Recordings and linked, the row
// marked untranscribed for it.
TEST_F(FullScratchRoad, AMeetingWithSpeechButNoLiveLineAtItsStopOnAFullScratchDiskLosesNothing) {
    ORVEL_REQUIRE_TMPFS(disk_);
    ASSERT_NO_FATAL_FAILURE(start_on_small_scratch());
    const auto before = holdings();
    const int full_before = logged({"No space left on device"});
    const int silence_before = logged({"no speech detected in any source"});

    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver_->wait_for_text("Listening", 30s)) << driver_->page_text();
    ASSERT_NO_FATAL_FAILURE(pause_engine());
    ASSERT_NO_FATAL_FAILURE(pulse().play(testing_support::test_data_dir() / "jfk.wav"));
    ASSERT_NO_FATAL_FAILURE(fill_scratch(disk_));
    ASSERT_EQ(live_lines_shown(), std::vector<std::string>{}) << "a live line came";
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});

    // The stop ends while the engine is still held, and takes the meeting
    // for what its gates heard: speech.
    ASSERT_TRUE(e2e::within(120s, [&] {
        return logged({"capture ", " finished: "}) > 0;
    })) << recordings_logged();
    EXPECT_GT(logged({"No space left on device"}), full_before)
        << "the stop never met the full disk\n"
        << recordings_logged();
    EXPECT_EQ(logged({"no speech detected in any source"}), silence_before)
        << "the stop took the meeting for silence\n"
        << recordings_logged();
    EXPECT_FALSE(e2e::within(10s, [&] { return records_left().empty(); }))
        << "the meeting was settled while its live transcript still owed its finish\n"
        << recordings_logged();
    resume_engine();

    ASSERT_TRUE(e2e::within(240s, [&] { return !rows_since(before.meetings, "meetings").empty(); }))
        << "the meeting was never stored\n"
        << recordings_logged();
    EXPECT_TRUE(e2e::within(600s, [&] { return records_left().empty(); }))
        << records_left().front() << "\n"
        << recordings_logged();
    const auto rows = rows_since(before.meetings, "meetings");
    ASSERT_EQ(rows.size(), 1u) << "one row per recording\n" << recordings_logged();
    const std::string& row = rows.front();
    const double untranscribed = std::atof(row_value("meetings", row, "untranscribed_sec").c_str());
    const int lines = std::atoi(
        trimmed(query("SELECT count(*) FROM meeting_segments WHERE meeting_id = '" + row + "';"))
            .c_str());
    // Every word is in a line, or the audio no line holds is kept.
    EXPECT_TRUE(lines > 0 || untranscribed > 0.0)
        << "the meeting holds neither a line nor untranscribed audio\n"
        << recordings_logged();
    expect_settled(before, row, /*linked=*/untranscribed > 0.0);
    std::cout << "  the meeting: " << lines << " line(s), " << untranscribed
              << " s untranscribed, audio kept at \"" << row_value("meetings", row, "audio_path")
              << "\"" << std::endl;
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
