// The raw recordings a killed capture left in the scratch folders, settled at
// the next start.
#include "capture/interrupted_recordings.h"
#include "audio/wav_writer.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/killed_recording.h"
#include "support/power_loss.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing_support::files_in;
using testing_support::killed_recording;
using testing_support::read_file;
using testing_support::write_file;

// The WARN messages this process logs (the logger is set up once).
std::vector<std::string> warnings() {
    static testing_support::TempDir dir;
    static const bool started = core::log::init(dir / "log.txt").ok();
    EXPECT_TRUE(started);
    std::vector<std::string> found;
    std::istringstream lines(read_file(dir / "log.txt"));
    for (std::string text; std::getline(lines, text);) {
        auto json = core::Json::parse(text, nullptr, false);
        if (json.is_object() && json.value("level", "") == "WARN")
            found.push_back(json["fields"].value("message", ""));
    }
    return found;
}

// The frame count Python's wave module reads from a file, or its complaint.
std::string frames_python_reads(const fs::path& wav) {
    auto result = testing_support::run_child(
        {"/usr/bin/python3", "-c",
         "import sys, wave\nwith wave.open(sys.argv[1]) as w: print(w.getnframes())", wav.string()},
        "");
    return result.exit_code == 0 ? result.out : result.err;
}

// The words in a killed recording were never transcribed: whatever the user
// chose about keeping meeting audio, each raw recording (today's, an earlier
// day's, and one an earlier version left in the runtime folder; a meeting's
// or a dictation's) ends up in Recordings with a header that readers accept.
TEST(InterruptedRecordings, AMeetingsRawAudioIsAlwaysKeptWholeInRecordings) {
    const std::optional<bool> choices[] = {true, false, std::nullopt};
    for (const auto& keep_audio : choices) {
        SCOPED_TRACE(keep_audio ? (*keep_audio ? "keep audio on" : "keep audio off") : "never set");
        testing_support::TempDir tmp;
        testing_support::EnvGuard env;
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        fs::create_directories(tmp / "run");
        core::Json storage = {{"exportDir", (tmp / "export").string()}};
        if (keep_audio)
            storage["keepAudio"] = *keep_audio;
        write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                   core::Json{{"storage", storage}}.dump());

        const fs::path today = paths::temp_dir();
        const fs::path yesterday = paths::temp_base_dir() / "halvorn_tmp_2020-01-01";
        const fs::path legacy = tmp / "run" / "com.orvel.app" / "halvorn_tmp_2020-01-02";
        std::vector<fs::path> meetings = {
            paths::capture_wav_path("meeting"), paths::capture_wav_path("meeting"),
            yesterday / ("capture-meeting-" + core::uuid_v4() + ".wav"),
            legacy / ("capture-meeting-" + core::uuid_v4() + ".wav")};
        for (std::size_t i = 0; i < meetings.size(); ++i)
            write_file(meetings[i], killed_recording(1000 + static_cast<std::uint32_t>(i)));
        const fs::path dictation = paths::capture_wav_path("dictation");
        write_file(dictation, killed_recording(10));
        const fs::path other = today / "notes.wav";
        write_file(other, "not a capture");

        auto found = capture::find_interrupted_recordings();
        ASSERT_EQ(found.size(), meetings.size() + 1);
        // Recorded by this run after the listing: never taken.
        const fs::path recording_now = paths::capture_wav_path("meeting");
        write_file(recording_now, killed_recording(5));

        const std::size_t warned = warnings().size();
        auto settled = capture::settle_interrupted_recordings(found);
        EXPECT_EQ(settled.meetings, meetings.size());
        EXPECT_EQ(settled.dictations, 1u);

        for (const auto& raw : meetings)
            EXPECT_FALSE(fs::exists(raw)) << raw;
        EXPECT_FALSE(fs::exists(dictation));
        EXPECT_TRUE(fs::exists(other));
        EXPECT_TRUE(fs::exists(recording_now));
        auto recordings = files_in(tmp / "export" / "Recordings");
        ASSERT_EQ(recordings.size(), meetings.size() + 1);
        std::multiset<std::string> frames;
        for (const auto& kept : recordings) {
            frames.insert(frames_python_reads(kept));
            const auto name = kept.filename().string();
            EXPECT_TRUE(name.starts_with("Meeting ") || name.starts_with("Dictation ")) << kept;
            struct stat info {};
            ASSERT_EQ(::stat(kept.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << kept;
        }
        EXPECT_EQ(frames,
                  (std::multiset<std::string>{"10\n", "1000\n", "1001\n", "1002\n", "1003\n"}));

        auto lines = warnings();
        ASSERT_EQ(lines.size(), warned + 1);
        const std::string line = lines.back();
        EXPECT_TRUE(line.starts_with("recordings of 5 interrupted capture source(s): ")) << line;
        EXPECT_NE(line.find(dictation.string() + " -> "), std::string::npos) << line;
        for (const auto& raw : meetings)
            EXPECT_NE(line.find(raw.string() + " -> "), std::string::npos) << raw << "\n" << line;
    }
}

// The data, scratch and export folders in a temporary folder.
struct ExportFolderInTmp {
    ExportFolderInTmp() {
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                   core::Json{{"storage", {{"exportDir", (tmp / "export").string()}}}}.dump());
    }
    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
};

// A raw recording kept by a second name in Recordings loses its scratch
// name for good: once its settling is over, a power loss brings back one
// name of it, the kept one, and no later start keeps it a second time.
TEST(InterruptedRecordings, AKeptRawRecordingsScratchNameStaysGoneAfterAPowerLoss) {
    ExportFolderInTmp folders;
    auto& tmp = folders.tmp;
    folders.env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
    const fs::path raw = paths::capture_wav_path("meeting");
    write_file(raw, killed_recording(1000));
    fs::create_directories(tmp / "export");

    testing_support::PowerLoss power(tmp.path());
    auto settled = capture::settle_interrupted_recordings(capture::find_interrupted_recordings());
    ASSERT_EQ(settled.meetings, 1u);
    power.stop();
    power.leave_after(power.flushes());

    EXPECT_FALSE(fs::exists(raw)) << "the scratch name came back beside the kept copy";
    EXPECT_EQ(files_in(tmp / "export" / "Recordings").size(), 1u);
}

// A file that is not a WAV at all (a kill before the header was written) is
// still kept as it is: nothing the user recorded is thrown away.
TEST(InterruptedRecordings, ARecordingWithoutAWholeHeaderIsKeptAsItIs) {
    const ExportFolderInTmp home;
    const fs::path& tmp = home.tmp.path();
    const fs::path raw = paths::capture_wav_path("meeting");
    write_file(raw, "RIFF");
    const std::size_t warned = warnings().size();
    EXPECT_EQ(capture::settle_interrupted_recordings({raw}).meetings, 1u);
    auto recordings = files_in(tmp / "export" / "Recordings");
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(read_file(recordings[0]), "RIFF");
    auto lines = warnings();
    ASSERT_EQ(lines.size(), warned + 1);
    EXPECT_NE(lines.back().find("header left as it was"), std::string::npos) << lines.back();
}

// A raw recording killed before its first whole sample holds nothing the
// user recorded: it is removed, not kept, and not counted to be told of.
TEST(InterruptedRecordings, ARecordingWithoutASampleIsRemovedNotKept) {
    const ExportFolderInTmp home;
    const fs::path& tmp = home.tmp.path();
    const fs::path dictation = paths::capture_wav_path("dictation");
    ASSERT_TRUE(audio::WavWriter::create(dictation, audio::WavSpec{1, 48000, 32, true}).ok());
    const fs::path meeting = paths::capture_wav_path("meeting");
    write_file(meeting, killed_recording(0));

    const auto settled = capture::settle_interrupted_recordings({dictation, meeting});
    EXPECT_EQ(settled.dictations, 0u);
    EXPECT_EQ(settled.meetings, 0u);
    EXPECT_EQ(files_in(tmp / "export" / "Recordings"), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(dictation));
    EXPECT_FALSE(fs::exists(meeting));
}

}  // namespace
