// The raw recordings a killed capture left in the scratch folders, settled at
// the next start by the user's choice to keep meeting audio.
#include "capture/interrupted_recordings.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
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

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        found.push_back(entry.path());
    return found;
}

TEST(InterruptedRecordings, AMeetingsRawAudioIsKeptOnlyWhenTheUserKeepsMeetingAudio) {
    struct Case {
        const char* what;
        std::optional<bool> keep_audio;  // none: never set
        bool kept;
    } cases[] = {{"keep audio on", true, true},
                 {"keep audio off", false, false},
                 {"never set (on by default)", std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir tmp;
        testing_support::EnvGuard env;
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
        fs::create_directories(tmp / "run");
        core::Json storage = {{"exportDir", (tmp / "export").string()}};
        if (c.keep_audio)
            storage["keepAudio"] = *c.keep_audio;
        write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                   core::Json{{"storage", storage}}.dump());

        // A meeting's two sources today, one of yesterday's, and a dictation.
        const fs::path today = paths::temp_dir();
        const fs::path yesterday = paths::temp_base_dir() / "halvorn_tmp_2020-01-01";
        std::vector<fs::path> meetings = {
            paths::capture_wav_path("meeting"), paths::capture_wav_path("meeting"),
            yesterday / ("capture-meeting-" + core::uuid_v4() + ".wav")};
        const fs::path dictation = paths::capture_wav_path("dictation");
        for (const auto& raw : meetings)
            write_file(raw, "RIFF " + raw.filename().string());
        write_file(dictation, "RIFF dictation");
        const fs::path other = today / "notes.wav";
        write_file(other, "not a capture");

        const std::size_t warned = warnings().size();
        capture::settle_interrupted_recordings();

        for (const auto& raw : meetings)
            EXPECT_FALSE(fs::exists(raw)) << raw;
        EXPECT_FALSE(fs::exists(dictation));
        EXPECT_TRUE(fs::exists(other));
        auto recordings = files_in(tmp / "export" / "Recordings");
        ASSERT_EQ(recordings.size(), c.kept ? meetings.size() : 0u);
        std::multiset<std::string> contents;
        for (const auto& kept : recordings) {
            contents.insert(read_file(kept));
            EXPECT_TRUE(kept.filename().string().starts_with("Meeting ")) << kept;
            struct stat info {};
            ASSERT_EQ(::stat(kept.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << kept;
        }
        if (c.kept) {
            for (const auto& raw : meetings)
                EXPECT_EQ(contents.count("RIFF " + raw.filename().string()), 1u);
        }

        auto lines = warnings();
        ASSERT_EQ(lines.size(), warned + 1);
        const std::string line = lines.back();
        EXPECT_TRUE(
            line.starts_with("recordings of 4 interrupted capture source(s) (keep meeting "
                             "audio: " +
                             std::string(c.kept ? "on" : "off") + "): "))
            << line;
        EXPECT_NE(line.find(dictation.string() + " removed"), std::string::npos) << line;
        for (const auto& raw : meetings) {
            std::string said = raw.string() + (c.kept ? " -> " : " removed");
            EXPECT_NE(line.find(said), std::string::npos) << said << "\n" << line;
        }

        // Nothing is left to settle at the next start.
        capture::settle_interrupted_recordings();
        EXPECT_EQ(warnings().size(), warned + 1);
    }
}

}  // namespace
