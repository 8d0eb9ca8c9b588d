// A meeting whose audio the real application keeps, as its user asked,
// while its page finishes it: the audio has one name, the one in
// Recordings. The user deletes the meeting in the Library and then its
// recording from Recordings: no copy of that audio is left anywhere in the
// home, the app's hidden folders included.
#include "recording_deaths.h"

#include <sys/stat.h>

namespace {

using namespace roads;

class KeptMeetingDeletedRoad : public RecordingDeathsRoad {
  protected:
    // The regular files in the home whose bytes are `audio`.
    std::vector<fs::path> copies_of(const std::string& audio) {
        std::vector<fs::path> copies;
        std::error_code ec;
        for (const auto& entry :
             fs::recursive_directory_iterator(home_.data_dir().parent_path(), ec)) {
            std::error_code type_ec;
            if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec) ||
                entry.file_size(type_ec) != audio.size())
                continue;
            if (testing_support::read_file(entry.path()) == audio)
                copies.push_back(entry.path());
        }
        return copies;
    }
};

TEST_F(KeptMeetingDeletedRoad, AKeptMeetingThenItsAudioDeletedLeavesNoCopyInOurFolders) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded(/*keep_audio=*/true));
    const auto before = holdings();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    const auto shown = live_lines_shown();
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    const std::string row = expect_meeting_settled(before, shown, /*linked=*/true);
    ASSERT_FALSE(row.empty());
    const fs::path kept = row_value("meetings", row, "audio_path");
    ASSERT_TRUE(fs::is_regular_file(kept)) << kept;

    struct stat names {};
    ASSERT_EQ(::stat(kept.c_str(), &names), 0) << kept;
    EXPECT_EQ(names.st_nlink, 1u) << "the kept audio has a second name";
    const std::string audio = testing_support::read_file(kept);
    EXPECT_EQ(copies_of(audio), std::vector<fs::path>{kept});

    // The user deletes the meeting, as the Library's Delete does, then its
    // recording.
    e2e::invoke(*driver_, "library_delete_meeting", {{"id", row}});
    ASSERT_EQ(rows_since(before.meetings, "meetings"), std::vector<std::string>{});
    ASSERT_TRUE(fs::remove(kept));
    EXPECT_EQ(copies_of(audio), std::vector<fs::path>{}) << "a copy of the deleted audio is left";
}

}  // namespace
