// A scratch disk that fills up once the words are spoken, on the real
// application that keeps no audio unless it must: the stop can neither
// normalise nor mix what was recorded. A dictation ends as one row or with
// its audio kept and told; a meeting ends as one row holding every line
// shown, with the audio its live transcript did not reach kept and named by
// that row; nothing is left in scratch.
#include "recording_deaths.h"
#include "support/small_tmpfs.h"

namespace {

using namespace roads;

class FullScratchRoad : public RecordingDeathsRoad {};

TEST_F(FullScratchRoad, ARecordingStoppedOnAFullScratchDiskLosesNothing) {
    // The cache folder, and the app's scratch folders in it, on a file
    // system of its own with room for a few minutes of recording.
    testing_support::SmallTmpfs disk(16 * 1024 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    fs::remove_all(home_.cache_dir());
    fs::create_directory_symlink(disk.path(), home_.cache_dir());
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    auto fill = [&] {
        testing_support::fill_up(disk.path());
        ASSERT_EQ(testing_support::free_bytes(disk.path()), 0u) << "the scratch disk is not full";
    };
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
        ASSERT_NO_FATAL_FAILURE(fill());
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_NO_FATAL_FAILURE(expect_dictation_ended_once(before));
        full_disk_met(full_before);
        std::cout << "  the dictation: "
                  << (count("dictations") > before.rows ? "a row" : "its audio kept in Recordings")
                  << std::endl;
        fs::remove(disk / "filler");
    }
    {
        SCOPED_TRACE("a meeting stopped on a full scratch disk");
        const int rows_before = count("meetings");
        const auto kept_before = kept_recordings(home_, "Meeting").size();
        const int full_before = logged({"No space left on device"});
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        ASSERT_NO_FATAL_FAILURE(fill());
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
        fs::remove(disk / "filler");
    }
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
