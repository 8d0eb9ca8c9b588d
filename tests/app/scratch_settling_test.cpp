// What earlier runs left in the scratch folders, at start: listed before the
// window, settled on the blocking pool after it, touching only what was
// listed, never the audio a meeting in the library points to, and announced
// to the page once.
#include "app/scratch_settling.h"
#include "capture/record_lock.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/user_notices.h"
#include "core/uuid.h"
#include "library/store.h"
#include "library_home.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/killed_recording.h"
#include "support/record_holder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <asio/post.hpp>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::killed_recording;
using testing_support::write_file;

class ScratchSettling : public testing::Test {
  protected:
    ScratchSettling()
        : runtime(1, 1),
          app(runtime, core::App::Hooks{[this](std::string_view event, const core::Json&) {
                                            std::lock_guard lock(mutex);
                                            events.emplace_back(event);
                                        },
                                        nullptr, nullptr}) {
        app_test::home_with_library(env, tmp, app);
        app.manage(std::make_shared<core::UserNotices>());
    }
    ~ScratchSettling() override { runtime.shutdown(); }

    void save_meeting_with_audio(const fs::path& audio) {
        library::MeetingInput meeting;
        meeting.title = "Copy into Recordings failed";
        meeting.audio_path = audio.string();
        auto db = app.state<core::Db>()->lock();
        ASSERT_TRUE(library::insert_meeting(*db, meeting).ok());
    }
    // Settles on the runtime and waits for the end.
    void settle_now(app::ScratchFindings findings) {
        std::promise<void> settled;
        runtime.spawn([](core::App& app, app::ScratchFindings findings,
                         std::promise<void>& settled) -> asio::awaitable<void> {
            co_await app::settle_scratch_findings(app, std::move(findings));
            settled.set_value();
        }(app, std::move(findings), settled));
        settled.get_future().wait();
    }
    std::size_t notices_sent() {
        std::lock_guard lock(mutex);
        return std::count(events.begin(), events.end(), "app:notice");
    }
    std::size_t kept() {
        std::error_code ec;
        auto it = fs::directory_iterator(tmp / "export" / "Recordings", ec);
        return ec ? 0 : static_cast<std::size_t>(std::distance(it, fs::directory_iterator()));
    }

    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    core::Runtime runtime;
    core::App app;
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(ScratchSettling, SettlesWhatWasListedOffTheCallersThreadAndTellsThePageOnce) {
    const fs::path raw = paths::capture_wav_path("meeting");
    write_file(raw, killed_recording());
    const fs::path referenced = paths::temp_wav_path();
    write_file(referenced, "a meeting's mix");
    save_meeting_with_audio(referenced);
    const fs::path leftover = paths::temp_wav_path();
    write_file(leftover, "derived");

    app::ScratchFindings findings = app::find_scratch_findings();
    // What this run writes after the listing is its own.
    const fs::path recording_now = paths::capture_wav_path("meeting");
    const fs::path working_now = paths::temp_wav_path();
    write_file(recording_now, killed_recording());
    write_file(working_now, "this run's");

    // The blocking pool is busy: the call returns without doing the work.
    std::promise<void> release;
    auto busy = release.get_future().share();
    asio::post(runtime.blocking_pool(), [busy] { busy.wait(); });
    app::settle_scratch_findings_later(app, std::move(findings));
    EXPECT_TRUE(fs::exists(raw));
    EXPECT_TRUE(fs::exists(leftover));
    EXPECT_EQ(kept(), 0u);
    release.set_value();

    ASSERT_TRUE(testing_support::eventually([&] { return notices_sent() == 1; }));
    EXPECT_EQ(kept(), 1u);
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_FALSE(fs::exists(leftover));
    for (const auto& mine : {referenced, recording_now, working_now})
        EXPECT_TRUE(fs::exists(mine)) << mine;
    // The notice offers the Recordings folder its audio went to.
    auto notices = app.state<core::UserNotices>()->take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, app::kInterruptedMeetingNotice);
    EXPECT_EQ(notices[0].kind, core::NoticeKind::KeptAudio);
    EXPECT_EQ(app.state<core::UserNotices>()->take(), std::vector<std::string>{});
}

// Threads that asked the library for its meetings' audio files.
struct AudioQueries {
    std::mutex mutex;
    std::vector<std::thread::id> threads;

    static int record(unsigned, void* self, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::string_view(sql).starts_with("SELECT DISTINCT audio_path")) {
            auto& queries = *static_cast<AudioQueries*>(self);
            std::lock_guard lock(queries.mutex);
            queries.threads.push_back(std::this_thread::get_id());
        }
        return 0;
    }
    std::vector<std::thread::id> seen() {
        std::lock_guard lock(mutex);
        return threads;
    }
};

// The listing before the window reads the scratch folders' names only: the
// library is asked which files it refers to (and those are looked at) on the
// blocking pool, and only when something is to be removed.
TEST_F(ScratchSettling, TheLibraryIsAskedOnlyOffTheThreadThatListsBeforeTheWindow) {
    const fs::path referenced = tmp / "Recordings" / "meeting.wav";
    write_file(referenced, "a meeting's recording");
    save_meeting_with_audio(referenced);
    AudioQueries queries;
    {
        auto db = app.state<core::Db>()->lock();
        sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, &AudioQueries::record, &queries);
    }
    const struct {
        const char* name;
        std::function<fs::path()> leave;  // what an earlier run left; a file removed or none
        bool asked;
    } cases[] = {
        {"nothing left", [] { return fs::path(); }, false},
        {"an interrupted dictation",
         [] {
             write_file(paths::capture_wav_path("dictation"), killed_recording());
             return fs::path();
         },
         false},
        {"a working file",
         [] {
             const fs::path leftover = paths::temp_wav_path();
             write_file(leftover, "derived");
             return leftover;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path leftover = c.leave();
        const std::size_t before = queries.seen().size();
        app::ScratchFindings findings = app::find_scratch_findings();
        EXPECT_EQ(queries.seen().size(), before) << "asked before the window";
        settle_now(std::move(findings));
        const auto seen = queries.seen();
        ASSERT_EQ(seen.size(), before + (c.asked ? 1 : 0));
        if (c.asked) {
            EXPECT_NE(seen.back(), std::this_thread::get_id());
        }
        if (!leftover.empty()) {
            EXPECT_FALSE(fs::exists(leftover));
        }
        EXPECT_TRUE(fs::exists(referenced));
    }
    auto db = app.state<core::Db>()->lock();
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
}

// A dictation cut short is the user's words too: kept and told, not removed.
TEST_F(ScratchSettling, AnInterruptedDictationIsKeptAndTold) {
    write_file(paths::capture_wav_path("dictation"), killed_recording());
    app::settle_scratch_findings_later(app, app::find_scratch_findings());
    ASSERT_TRUE(testing_support::eventually([&] { return notices_sent() == 1; }));
    EXPECT_EQ(kept(), 1u);
    EXPECT_EQ(app.state<core::UserNotices>()->take(),
              std::vector<std::string>{"A dictation was interrupted before its words were "
                                       "transcribed: its recording is in Recordings"});
}

// A meeting's lines file whose record went (made again by a line that came
// after its completion) goes at start.
TEST_F(ScratchSettling, ALinesFileWhoseRecordWentGoes) {
    const fs::path stray = paths::recording_record_path().string() + ".lines";
    write_file(stray, "{\"startCs\": 0, \"text\": \"Late.\"}\n");
    settle_now(app::find_scratch_findings());
    EXPECT_FALSE(fs::exists(stray));
}

// A save cut off by a kill or a power loss leaves its hidden temporary file
// in the export folder: the next start removes those it listed, and nothing
// else there (a user's own files, files of this run's saves).
TEST_F(ScratchSettling, TemporariesInterruptedSavesLeftInTheExportFoldersGo) {
    write_file(tmp / "data" / "com.orvel.app" / "settings.json",
               R"({"storage": {"exportDir": ")" + (tmp / "export").string() +
                   R"(", "mirrorDir": ")" + (tmp / "notes").string() + R"("}})");
    const std::string uuid = core::uuid_v4();
    const struct {
        fs::path file;
        bool removed;
    } cases[] = {
        {tmp / "export" / "Transcripts" / (".Dictation 2026-12-16 10-00.txt." + uuid + ".tmp"),
         true},
        {tmp / "export" / "Recordings" / (".Meeting 2026-12-16 10-00." + uuid + ".tmp"), true},
        {tmp / "notes" / (".Meeting 2026-12-16 10-00.md." + uuid + ".tmp"), true},
        {tmp / "export" / "Transcripts" / ".notes.tmp", false},
        {tmp / "export" / "Transcripts" / "Dictation 2026-12-16 10-00.txt", false},
        {tmp / "export" / "Recordings" / (".Meeting." + uuid.substr(1) + ".tmp"), false},
        {tmp / "export" / "Recordings" / ("Meeting." + uuid + ".tmp"), false},
    };
    for (const auto& c : cases)
        write_file(c.file, "bytes");
    // A folder of such a name is not a file of ours.
    const fs::path folder = tmp / "export" / "Transcripts" / (".x." + core::uuid_v4() + ".tmp");
    fs::create_directories(folder);

    app::ScratchFindings findings = app::find_scratch_findings();
    // A save of this run under way after the listing.
    const fs::path saving =
        tmp / "export" / "Transcripts" / (".Dictation.txt." + core::uuid_v4() + ".tmp");
    write_file(saving, "this run's");
    settle_now(std::move(findings));

    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
    EXPECT_TRUE(fs::exists(saving));
    EXPECT_TRUE(fs::is_directory(folder));
}

// What our own steps left in scratch goes at the next start: a record's
// temporary a kill cut short, the lock of a record never named (its holder
// gone). Nothing else does: the lock and temporary of a record another
// living process holds, a user's own file.
TEST_F(ScratchSettling, OurOwnLeftoversInScratchGoAndNothingElse) {
    auto temporary_of = [](const fs::path& record) {
        return record.parent_path() /
               ("." + record.filename().string() + "." + core::uuid_v4() + ".tmp");
    };
    const fs::path named = paths::recording_record_path();
    write_file(named, "{}");
    const fs::path cut_short = temporary_of(named);
    const fs::path never_named = temporary_of(paths::recording_record_path());
    const fs::path orphan_lock = capture::record_lock_path(paths::recording_record_path());
    for (const auto& left : {cut_short, never_named, orphan_lock})
        write_file(left, "{\"half\": ");
    const fs::path held = paths::recording_record_path();
    const fs::path held_temporary = temporary_of(held);
    write_file(held_temporary, "{\"half\": ");
    RecordHolder holder(held, tmp / "held");
    const fs::path users = paths::temp_dir() / ".my notes.tmp";
    write_file(users, "mine");

    settle_now(app::find_scratch_findings());

    for (const auto& gone : {cut_short, never_named, orphan_lock})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const auto& stays : {capture::record_lock_path(held), held_temporary, users})
        EXPECT_TRUE(fs::exists(stays)) << stays;
}

}  // namespace
