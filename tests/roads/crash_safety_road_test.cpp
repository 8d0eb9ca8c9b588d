// Crash safety on the real application: killed with SIGKILL in the middle of
// a meeting, of a dictation and of a file transcription, it leaves no engine
// or recorder process behind, and each next start opens the library intact
// (SQLite's integrity check passes) with every row saved before the kill;
// the killed meeting is saved from its record with the lines it had shown;
// nothing the killed run had in the scratch folder is left there, and the
// raw audio no text was made of is in Recordings, readable, though the user
// does not keep meeting audio, and the page says so once.
#include "audio/wav_read.h"
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "core/uuid.h"
#include "e2e/process_tree.h"
#include "road.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using namespace roads;

std::vector<fs::path> live_journals(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().starts_with("orvel-live-"))
            found.push_back(entry.path());
    }
    return found;
}

// The files in the scratch folders (the tray's images aside, which every
// start draws anew).
std::vector<fs::path> scratch_files(const e2e::DesktopHome& home) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home.cache_dir(), ec)) {
        if (entry.is_regular_file() &&
            entry.path().string().find("halvorn_tmp_") != std::string::npos &&
            entry.path().parent_path().filename() != "tray")
            found.push_back(entry.path());
    }
    return found;
}

std::vector<fs::path> still_there(const std::vector<fs::path>& files) {
    std::vector<fs::path> left;
    for (const auto& file : files) {
        if (fs::exists(file))
            left.push_back(file);
    }
    return left;
}

// Whether a kept recording's header describes the audio in it: a whole
// number of frames, all the file holds after the header, and some.
void expect_whole_header(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    auto header = audio::read_wav_header(in);
    ASSERT_TRUE(header.ok()) << wav << ": " << header.error().chain();
    const auto after_header = fs::file_size(wav) - static_cast<std::uint64_t>(in.tellg());
    EXPECT_GT(header->data_bytes, 0u) << wav;
    EXPECT_EQ(header->data_bytes % header->block_align, 0u) << wav;
    EXPECT_LE(after_header - header->data_bytes, header->block_align) << wav;
}

constexpr const char* kInterruptedNotice =
    "A meeting was interrupted: it is in the Library as far as it was transcribed, and its "
    "recording is in Recordings";

std::string integrity(const fs::path& database) {
    auto result = testing_support::run_child(
        {"/usr/bin/sqlite3", database.string(), "PRAGMA integrity_check;"}, "");
    return result.out + result.err;
}

class CrashSafetyRoad : public AppRoad {
  protected:
    void restart() {
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
        EXPECT_EQ(integrity(home_.app_data_dir() / "halvorn.db"), "ok\n");
        start_app();
        ASSERT_TRUE(driver_->wait_for_text("Recent dictations")) << driver_->page_text();
        ASSERT_TRUE(driver_->wait_for_text("Ready")) << driver_->page_text();
    }
    core::Json dictations() {
        return e2e::invoke(*driver_, "library_list_dictations", core::Json::object());
    }
};

TEST_F(CrashSafetyRoad, KilledMidMeetingAndMidDictationTheNextStartKeepsEverySavedRow) {
    auto shots = road_shots("crash-safety");
    documents_in_home(home_);
    testing_support::write_file(home_.app_data_dir() / "settings.json",
                                R"({"storage": {"keepAudio": false}})");
    start_app();
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
    ASSERT_TRUE(driver_->wait_for_text("Ready"));

    // A saved dictation and a saved meeting.
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver_->wait_for_text("Recording", 30s)) << driver_->page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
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
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    shots.screen("01-meeting-before-kill");
    const auto meeting_files = scratch_files(home_);
    ASSERT_FALSE(meeting_files.empty());
    ASSERT_TRUE(kept_recordings(home_).empty());
    kill_app(app_pid());
    // A recording that an earlier version, which kept scratch in the
    // runtime folder, left when it was killed.
    const fs::path legacy_scratch =
        home_.runtime_dir() / "com.orvel.app" / "halvorn_tmp_2020-01-01";
    const fs::path legacy_raw = legacy_scratch / ("capture-meeting-" + core::uuid_v4() + ".wav");
    fs::create_directories(legacy_scratch);
    auto raw = std::find_if(meeting_files.begin(), meeting_files.end(), [](const fs::path& file) {
        return file.filename().string().starts_with("capture-meeting-");
    });
    ASSERT_NE(raw, meeting_files.end());
    fs::copy_file(*raw, legacy_raw);

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(driver_->wait_for_text(kInterruptedNotice)) << driver_->page_text();
    shots.screen("02-notice-after-meeting-kill");
    // The microphone's and the system audio's raw recordings mixed into the
    // one file the meeting's row links, and the earlier version's.
    ASSERT_TRUE(e2e::within(120s, [&] { return kept_recordings(home_).size() == 2; }))
        << kept_recordings(home_).size();
    EXPECT_TRUE(e2e::within(30s, [&] { return still_there(meeting_files).empty(); }));
    EXPECT_EQ(still_there(meeting_files), std::vector<fs::path>{});
    EXPECT_TRUE(live_journals(home_.cache_dir()).empty());
    EXPECT_FALSE(fs::exists(legacy_scratch));
    for (const auto& kept : kept_recordings(home_))
        expect_whole_header(kept);
    EXPECT_EQ(dictations(), saved_dictations);
    // The meeting saved before, and the killed one saved from its record:
    // its lines, its audio linked.
    auto meetings = e2e::invoke(*driver_, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 2u) << core::dump_json(meetings);
    for (const auto& listed : meetings) {
        auto meeting = e2e::invoke(*driver_, "library_get_meeting", {{"id", listed["id"]}});
        if (listed["id"] == saved_meeting) {
            EXPECT_EQ(meeting["segments"].size(), 1u) << core::dump_json(meeting);
            continue;
        }
        EXPECT_FALSE(meeting["segments"].empty()) << core::dump_json(meeting);
        ASSERT_TRUE(meeting["audioPath"].is_string()) << core::dump_json(meeting);
        EXPECT_TRUE(fs::exists(meeting["audioPath"].get<std::string>()));
    }
    shots.screen("03-after-meeting-kill");

    // Killed while a dictation is being transcribed after the release.
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver_->wait_for_text("Recording", 30s)) << driver_->page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    kill_app(app_pid());

    // Its audio, of which no text was made, is kept and the user told; or,
    // when the kill came after its text, the text is saved.
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(e2e::within(120s, [&] {
        return kept_recordings(home_).size() == 3 || dictations().size() == 2;
    })) << driver_->page_text();
    if (kept_recordings(home_).size() == 3) {
        EXPECT_TRUE(driver_->wait_for_text("A dictation was interrupted")) << driver_->page_text();
        EXPECT_EQ(dictations(), saved_dictations);
    }
    meetings = e2e::invoke(*driver_, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 2u) << core::dump_json(meetings);

    // Killed while a file is transcribed: its converted copy and ffmpeg's
    // log go with the next start.
    testing_support::TempDir files;
    const fs::path talk = files / "talk.wav";
    e2e::run_tool({"/usr/bin/sox", (testing_support::test_data_dir() / "jfk.wav").string(),
                   talk.string(), "repeat", "30"});
    e2e::invoke(*driver_, "file_transcribe_start", {{"opts", {{"path", talk.string()}}}});
    ASSERT_TRUE(e2e::within(60s, [&] { return !scratch_files(home_).empty(); }));
    const auto file_job_files = scratch_files(home_);
    kill_app(app_pid());
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(e2e::within(30s, [&] { return still_there(file_job_files).empty(); }));
    EXPECT_EQ(still_there(file_job_files), std::vector<fs::path>{});
    EXPECT_LE(kept_recordings(home_).size(), 3u);
    ASSERT_TRUE(driver_->click("Library"));
    ASSERT_TRUE(driver_->wait_for_text("Saved before the crash")) << driver_->page_text();
    shots.screen("04-library-after-dictation-kill");
}

}  // namespace
