// Keeping a recording for the user when the process may be killed at any
// instant: the copy into Recordings (a meeting's kept audio, a lost page's
// dictation), the move of an interrupted recording at start, and the data
// folder's fallback. A kill at every point of the copy leaves the source
// whole and, under a user's name, only whole copies; a copy finished is
// never replaced.
#include "capture/kept_recording.h"
#include "capture/media.h"
#include "capture_testing.h"

#include "core/paths.h"
#include "support/env_guard.h"
#include "support/file_call_seam.h"
#include "support/killed_at.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::write_file;

class KeptRecording : public testing::Test {
  protected:
    void SetUp() override {
        env.set("HOME", tmp.path().string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                   R"({"storage": {"exportDir": ")" + (tmp / "export").string() + R"("}})");
        // Big enough that a copy takes a while to write and flush.
        source = tmp / "scratch" / "capture-meeting-source.wav";
        std::string bytes(48 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); i += 4096)
            bytes[i] = static_cast<char>(i / 4096);
        write_file(source, bytes);
        source_size = fs::file_size(source);
    }

    // Every file under a user's name in `folder` is a whole copy.
    void expect_only_whole_copies(const fs::path& folder, std::size_t& named) const {
        named = 0;
        for (const auto& file : testing_support::files_in(folder)) {
            const auto name = file.filename().string();
            if (name.starts_with("."))
                continue;
            ++named;
            EXPECT_EQ(fs::file_size(file), source_size) << file;
        }
    }

    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    fs::path source;
    std::uintmax_t source_size = 0;
};

const std::optional<std::chrono::microseconds> kKillPoints[] = {
    std::chrono::microseconds(0),      std::chrono::microseconds(200),
    std::chrono::microseconds(1000),   std::chrono::microseconds(5000),
    std::chrono::microseconds(20000),  std::chrono::microseconds(60000),
    std::chrono::microseconds(150000), std::nullopt,
};

TEST_F(KeptRecording, ACopyKilledAtAnyPointLeavesTheSourceAndOnlyWholeCopies) {
    for (const auto& delay : kKillPoints) {
        SCOPED_TRACE(delay ? std::to_string(delay->count()) + " us" : "not killed");
        testing_support::killed_at(delay, [this] {
            return capture::keep_recording_as(source, "Dictation 2026-12-16 10-00").ok();
        });
        ASSERT_TRUE(fs::exists(source));
        EXPECT_EQ(fs::file_size(source), source_size);
        std::size_t named = 0;
        expect_only_whole_copies(tmp / "export" / "Recordings", named);
        if (!delay) {
            EXPECT_GE(named, 1u);
        }
    }
}

TEST_F(KeptRecording, AMoveKilledAtAnyPointLeavesTheRecordingWholeUnderOneNameAtLeast) {
    // On one file system the move is a rename; across file systems it is a
    // copy, then the source goes. Both are tried: the export folder beside
    // the source, and one on the shared memory file system when it is there.
    std::vector<fs::path> exports = {tmp / "export"};
    if (fs::is_directory("/dev/shm"))
        exports.push_back(fs::path("/dev/shm") / ("orvel-kept-test-" + std::to_string(::getpid())));
    for (const auto& export_dir : exports) {
        SCOPED_TRACE(export_dir.string());
        write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                   R"({"storage": {"exportDir": ")" + export_dir.string() + R"("}})");
        for (const auto& delay : kKillPoints) {
            SCOPED_TRACE(delay ? std::to_string(delay->count()) + " us" : "not killed");
            const fs::path raw = tmp / "scratch" / "capture-meeting-raw.wav";
            if (!fs::exists(raw))
                fs::copy_file(source, raw);
            testing_support::killed_at(delay, [&raw] {
                return capture::move_recording_as(raw, "Meeting 2026-12-16 10-00").ok();
            });
            std::size_t named = 0;
            expect_only_whole_copies(export_dir / "Recordings", named);
            if (fs::exists(raw))
                EXPECT_EQ(fs::file_size(raw), source_size);
            else
                EXPECT_GE(named, 1u) << "the recording is gone";
        }
        if (export_dir != tmp / "export")
            fs::remove_all(export_dir);
    }
}

// A recording's audio kept with each step noted in its record, the process
// killed after each note (and at points in time across a copy), then kept
// again from the step its record holds, as the next start does: one whole
// copy under a user's name, no temporary file left, whether the copy is a
// second link (one file system) or bytes copied (across file systems), or
// the mix of a meeting's two channels.
TEST_F(KeptRecording, AKeepKilledAfterAnyNoteIsFinishedOnceByTheNextTry) {
    std::vector<fs::path> exports = {tmp / "export"};
    if (fs::is_directory("/dev/shm"))
        exports.push_back(fs::path("/dev/shm") / ("orvel-kept-test-" + std::to_string(::getpid())));
    const std::string stem = "Meeting 2026-12-16 10-00";
    capture::RecordingJournal journal;
    journal.file = tmp / "scratch" / "record.json";
    journal.kind = "meeting";
    std::optional<fs::path> mixed_with;
    auto keep = [&](capture::RecordingJournal& record, int kill_after_note) {
        int notes = 0;
        auto kept = capture::keep_recording_noted(
            mixed_with ? *mixed_with : source, stem, record.keeping,
            [&] {
                EXPECT_TRUE(capture::write_journal(record).ok());
                if (++notes == kill_after_note)
                    ::raise(SIGKILL);
            },
            mixed_with);
        return kept;
    };
    // The one file kept: the source's bytes, or a whole mix of both channels.
    auto expect_one_whole_copy = [&](const fs::path& recordings) {
        const auto files = testing_support::files_in(recordings);
        std::string names;
        for (const auto& file : files)
            names += " " + file.filename().string();
        ASSERT_EQ(files.size(), 1u) << "one copy, and no temporary file:" << names;
        if (!mixed_with) {
            EXPECT_EQ(fs::file_size(files.front()), source_size);
            return;
        }
        EXPECT_TRUE(capture::media::check_complete(files.front()).ok());
        EXPECT_EQ(testing_support::read_file(files.front()).at(22), 2) << "channels";
    };
    // The next try, from the record as it was left (in a process of its own,
    // as the next start is: the export folder is read once per process).
    auto again = [&] {
        testing_support::killed_at(std::nullopt, [&] {
            auto left = capture::read_journal(journal.file);
            return left.ok() && keep(*left, -1).ok();
        });
    };
    for (const bool mixed : {false, true}) {
        // A minute of two channels to mix, in place of the source's bytes.
        const fs::path channel = tmp / "scratch" / "capture-meeting-channel.wav";
        if (mixed)
            write_file(channel, capture_testing::mono16_wav(
                                    16000, capture_testing::sine(16000, 60.0, 300, 0.4f)));
        mixed_with = mixed ? std::optional<fs::path>(channel) : std::nullopt;
        // Each export folder, and the first on a file system that takes no
        // rename that replaces nothing.
        std::vector<std::pair<fs::path, int>> ways = {{exports.front(), 0},
                                                      {exports.front(), EINVAL}};
        if (exports.size() > 1)
            ways.emplace_back(exports.back(), 0);
        for (const auto& [export_dir, refused] : ways) {
            SCOPED_TRACE(export_dir.string() + (mixed ? ", mixed" : "") +
                         (refused ? ", no rename that replaces nothing" : ""));
            testing_support::refuse_rename_noreplace(refused);
            write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                       R"({"storage": {"exportDir": ")" + export_dir.string() + R"("}})");
            // Killed after its first or second note, or once it named the copy
            // but before its caller noted that.
            for (const int kill_after_note : {1, 2, 0}) {
                SCOPED_TRACE("killed after note " + std::to_string(kill_after_note));
                fs::remove_all(export_dir / "Recordings");
                ASSERT_TRUE(capture::write_journal(journal).ok());
                pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    auto record = journal;
                    (void)keep(record, kill_after_note);
                    ::raise(SIGKILL);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFSIGNALED(status));

                again();
                expect_one_whole_copy(export_dir / "Recordings");
            }
            // A kill at a point in time may land as ffmpeg starts, before it
            // is bound to die with its parent: that mix runs on alone and may
            // leave its hidden temporary file. The kills after each note
            // stand for the mix here.
            if (mixed)
                continue;
            for (const auto& delay : kKillPoints) {
                SCOPED_TRACE(delay ? std::to_string(delay->count()) + " us" : "not killed");
                fs::remove_all(export_dir / "Recordings");
                ASSERT_TRUE(capture::write_journal(journal).ok());
                testing_support::killed_at(delay, [&] {
                    auto record = journal;
                    return keep(record, -1).ok();
                });
                again();
                expect_one_whole_copy(export_dir / "Recordings");
            }
            testing_support::refuse_rename_noreplace(0);
            if (export_dir != tmp / "export")
                fs::remove_all(export_dir);
        }
    }
}

// Where the file system takes no rename that replaces nothing (NFS,
// eCryptfs, FUSE without rename2), the copy is still named without ever
// replacing a file, and kept once; a death between its second name and the
// removal of its first leaves the next try one copy to find.
TEST_F(KeptRecording, ACopyIsNamedWhereNoRenameThatReplacesNothingIsTaken) {
    const std::string stem = "Meeting 2026-12-16 10-00";
    const fs::path recordings = tmp / "export" / "Recordings";
    for (const int error : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(error));
        testing_support::refuse_rename_noreplace(error);
        // The name it is to take is taken meanwhile, by a file of the user's.
        std::optional<capture::KeepingStep> step;
        int notes = 0;
        auto kept = capture::keep_recording_noted(source, stem, step, [&] {
            if (++notes == 1)
                write_file(step->destination, "the user's own file");
        });
        testing_support::refuse_rename_noreplace(0);
        ASSERT_TRUE(kept.ok()) << kept.error().chain();
        EXPECT_EQ(kept->parent_path(), recordings);
        EXPECT_EQ(fs::file_size(*kept), source_size);
        const auto files = testing_support::files_in(recordings);
        ASSERT_EQ(files.size(), 2u) << "the copy and the user's file, no temporary one";
        for (const auto& file : files) {
            if (file != *kept) {
                EXPECT_EQ(testing_support::read_file(file), "the user's own file");
            }
        }
        fs::remove_all(recordings);
    }

    // Killed once the copy had its second name: both names are one file.
    fs::create_directories(recordings);
    capture::KeepingStep step{source, std::nullopt, recordings / ("." + stem + ".tmp"),
                              recordings / (stem + ".wav"), true};
    fs::copy_file(source, step.temporary);
    fs::create_hard_link(step.temporary, step.destination);
    std::optional<capture::KeepingStep> left = step;
    testing_support::refuse_rename_noreplace(EINVAL);
    auto kept = capture::keep_recording_noted(source, stem, left, [] {});
    testing_support::refuse_rename_noreplace(0);
    ASSERT_TRUE(kept.ok()) << kept.error().chain();
    EXPECT_EQ(*kept, step.destination);
    EXPECT_EQ(testing_support::files_in(recordings), std::vector<fs::path>{step.destination});
}

TEST_F(KeptRecording, AFreeNameIsChosenAndNoCopyIsReplaced) {
    auto first = capture::keep_recording_as(source, "Meeting 2026-12-16 10-00");
    ASSERT_TRUE(first.ok()) << first.error().chain();
    std::ofstream(*first, std::ios::app) << "the user's own edit";
    const auto edited = fs::file_size(*first);
    auto second = capture::keep_recording_as(source, "Meeting 2026-12-16 10-00");
    ASSERT_TRUE(second.ok()) << second.error().chain();
    EXPECT_NE(*first, *second);
    EXPECT_EQ(fs::file_size(*first), edited);
    EXPECT_EQ(fs::file_size(*second), source_size);
    auto in_data = capture::keep_recording_in_data_folder_as(source, "Meeting 2026-12-16 10-00");
    ASSERT_TRUE(in_data.ok()) << in_data.error().chain();
    EXPECT_EQ(fs::file_size(*in_data), source_size);
}

}  // namespace
