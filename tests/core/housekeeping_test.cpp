#include "core/housekeeping.h"
#include "core/legacy_merge.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "core/time_text.h"
#include "core/uuid.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class StartupFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        fs::create_directories(tmp / "run");
    }
    // Lists and removes what earlier runs left, as a start does.
    static void clean_scratch(const std::vector<fs::path>& referenced = {}) {
        housekeeping::remove_scratch_leftovers(housekeeping::list_scratch_leftovers(),
                                               [&referenced] { return referenced; });
    }
    fs::path current() const { return tmp / "data" / "com.orvel.app"; }
    fs::path old() const { return tmp / "data" / "com.ostrel.halvorn"; }

    TempDir tmp;
    EnvGuard env;
};

TEST_F(StartupFilesTest, MergeMovesWhatIsMissingAndNeverOverwrites) {
    write_file(old() / "settings.json", "old settings");
    write_file(old() / "halvorn.db", "old db");
    write_file(old() / "notes.txt", "old notes");
    write_file(current() / "notes.txt", "current notes");
    auto moved = paths::move_tree(old(), current(), true);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, 2u);
    EXPECT_EQ(read_file(current() / "settings.json"), "old settings");
    EXPECT_EQ(read_file(current() / "notes.txt"), "current notes");
    EXPECT_EQ(read_file(old() / "notes.txt"), "old notes");

    // Idempotent: the next start moves nothing more.
    EXPECT_EQ(*paths::move_tree(old(), current(), true), 0u);
}

// A library in write-ahead mode whose rows are still in its log: the files
// are copied while the connection is open, as a crash would leave them.
void write_library_with_log(const fs::path& folder, const std::string& row) {
    fs::create_directories(folder);
    TempDir live;
    fs::path db = live.path() / "halvorn.db";
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    std::string sql =
        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('" +
        row + "');";
    ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char* name : {"halvorn.db", "halvorn.db-wal", "halvorn.db-shm"})
        fs::copy_file(live.path() / name, folder / name);
    sqlite3_close(conn);
}

// A library closed cleanly: no log beside it.
void write_closed_library(const fs::path& folder, const std::string& row) {
    fs::create_directories(folder);
    auto conn = sqlite::Connection::open(folder / "halvorn.db", 1000);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('" + row + "');").ok());
}

std::vector<std::string> library_rows(const fs::path& db) {
    std::vector<std::string> rows;
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    sqlite3_exec(
        conn, "SELECT v FROM t ORDER BY v",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(conn);
    return rows;
}

TEST_F(StartupFilesTest, MergeNeverPairsALibraryWithAnotherLibrarysLog) {
    write_library_with_log(old(), "legacy");
    write_closed_library(current(), "current");
    ASSERT_FALSE(fs::exists(current() / "halvorn.db-wal"));

    EXPECT_EQ(*paths::move_tree(old(), current(), true), 0u);
    EXPECT_FALSE(fs::exists(current() / "halvorn.db-wal"));
    EXPECT_EQ(library_rows(current() / "halvorn.db"), std::vector<std::string>{"current"});
    EXPECT_EQ(library_rows(old() / "halvorn.db"), std::vector<std::string>{"legacy"});
}

TEST_F(StartupFilesTest, MergeMovesALibraryTogetherWithItsLog) {
    write_library_with_log(old(), "legacy");
    EXPECT_EQ(*paths::move_tree(old(), current(), true), 3u);
    EXPECT_FALSE(fs::exists(old() / "halvorn.db-wal"));
    EXPECT_EQ(library_rows(current() / "halvorn.db"), std::vector<std::string>{"legacy"});
}

TEST_F(StartupFilesTest, MergeLeavesALogWithoutItsDatabase) {
    write_library_with_log(old(), "legacy");
    fs::remove(old() / "halvorn.db");
    // Neither beside a current library nor waiting for the next one.
    EXPECT_EQ(*paths::move_tree(old(), current(), true), 0u);
    EXPECT_FALSE(fs::exists(current() / "halvorn.db-wal"));
    EXPECT_FALSE(fs::exists(current() / "halvorn.db-shm"));

    // A stray log already in the current folder keeps an old library out.
    write_library_with_log(tmp / "other", "other");
    fs::copy_file(tmp / "other" / "halvorn.db", old() / "halvorn.db");
    write_file(current() / "halvorn.db-wal", "stray");
    EXPECT_EQ(*paths::move_tree(old(), current(), true), 0u);
    EXPECT_FALSE(fs::exists(current() / "halvorn.db"));
}

TEST_F(StartupFilesTest, MergeSkipsWebViewDataAndMergesFolders) {
    write_file(old() / "EBWebView" / "state", "x");
    write_file(old() / "models" / "ggml-a.bin", "a");
    write_file(old() / "models" / "ggml-b.bin", "b-old");
    write_file(current() / "models" / "ggml-b.bin", "b-new");
    write_file(old() / "recordings" / "one.wav", "w");  // whole folder: one rename
    auto moved = paths::move_tree(old(), current(), true);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, 2u);  // models/ggml-a.bin and the recordings folder
    EXPECT_TRUE(fs::exists(old() / "EBWebView" / "state"));
    EXPECT_FALSE(fs::exists(current() / "EBWebView"));
    EXPECT_EQ(read_file(current() / "models" / "ggml-a.bin"), "a");
    EXPECT_EQ(read_file(current() / "models" / "ggml-b.bin"), "b-new");
    EXPECT_EQ(read_file(current() / "recordings" / "one.wav"), "w");
    EXPECT_TRUE(fs::exists(old() / "models" / "ggml-b.bin"));
}

TEST_F(StartupFilesTest, FileBlockingAFolderLeavesTheFolder) {
    write_file(old() / "backups" / "halvorn-20260101.db", "x");
    write_file(current() / "backups", "a file");
    EXPECT_EQ(*paths::move_tree(old(), current(), true), 0u);
    EXPECT_TRUE(fs::exists(old() / "backups" / "halvorn-20260101.db"));
    EXPECT_EQ(read_file(current() / "backups"), "a file");
}

TEST_F(StartupFilesTest, MigrateIdentifierDataUsesTheOldSibling) {
    write_file(old() / "settings.json", "s");
    paths::migrate_identifier_data();
    EXPECT_EQ(read_file(current() / "settings.json"), "s");
    EXPECT_TRUE(fs::is_directory(old()));  // the old folder itself stays
}

TEST_F(StartupFilesTest, OldModelFilesMoveIntoTheModelsFolder) {
    write_file(current() / "ggml-base.bin", "old base");
    write_file(current() / "models" / "ggml-base.bin", "new base");
    write_file(current() / "ggml-tiny.en.bin", "tiny");
    write_file(current() / "ggml-.bin", "not a model");
    fs::create_directories(current() / "ggml-dir.bin");
    paths::migrate_models();
    EXPECT_FALSE(fs::exists(current() / "ggml-base.bin"));  // duplicate: dropped
    EXPECT_EQ(read_file(current() / "models" / "ggml-base.bin"), "new base");
    EXPECT_EQ(read_file(current() / "models" / "ggml-tiny.en.bin"), "tiny");
    EXPECT_TRUE(fs::exists(current() / "ggml-.bin"));
    EXPECT_TRUE(fs::is_directory(current() / "ggml-dir.bin"));
}

// What a run killed mid-meeting or mid-file-job leaves in the scratch
// folder is removed at the next start: working WAVs, ffmpeg logs, live
// journals, installer downloads; other days' folders go whole, and so do
// those an earlier version kept in the runtime folder, whose other files
// (the single-instance socket and lock) stay. Files the application does not
// name that way stay, and so do raw capture recordings, which capture
// settles.
TEST_F(StartupFilesTest, CleanupRemovesWhatEarlierRunsLeftInScratchAndOldLogs) {
    fs::path base = paths::temp_base_dir();
    write_file(base / "halvorn_tmp_2020-01-01" / "a.wav", "x");
    const std::string unsettled = "capture-meeting-" + core::uuid_v4() + ".wav";
    write_file(base / "halvorn_tmp_2020-01-02" / unsettled, "raw");
    write_file(base / "halvorn_tmp_2020-01-02" / (core::uuid_v4() + ".wav"), "derived");
    fs::path today = paths::temp_dir();
    const std::string working = core::uuid_v4();
    std::vector<fs::path> derived = {
        today / "orvel-live-mic-1.pcm",
        today / "orvel-live-system-2.f32",
        today / (working + ".wav"),
        today / (working + ".ffmpeg-stderr.txt"),
        today / ("update-" + core::uuid_v4()) / "orvel-installer.sh",
    };
    for (const auto& file : derived)
        write_file(file, "left");
    std::vector<fs::path> kept = {
        today / "orvel-live-notes.txt",
        today / "keep.wav",
        today / "update-notes.txt",
        today / ("capture-dictation-" + core::uuid_v4() + ".wav"),
        base / "halvorn_tmp_2020-01-02" / unsettled,
    };
    for (const auto& file : kept)
        write_file(file, "kept");

    std::string today_log = "log_" + core::time_text::local("%Y-%m-%d") + ".txt";
    write_file(current() / today_log, "today");
    write_file(current() / "log_2020-01-01.txt", "old");
    write_file(current() / "log_notes.md", "notes");

    const fs::path legacy = tmp / "run" / "com.orvel.app";
    write_file(legacy / "halvorn_tmp_2020-01-03" / (core::uuid_v4() + ".wav"), "derived");
    write_file(legacy / "halvorn_tmp_2020-01-03" / "orvel-live-mic-3.pcm", "journal");
    kept.push_back(legacy / "instance.sock");
    kept.push_back(legacy / "instance.lock");
    write_file(legacy / "instance.sock", "");
    write_file(legacy / "instance.lock", "");

    housekeeping::startup_cleanup();
    clean_scratch();
    EXPECT_FALSE(fs::exists(base / "halvorn_tmp_2020-01-01"));
    EXPECT_FALSE(fs::exists(legacy / "halvorn_tmp_2020-01-03"));
    EXPECT_TRUE(fs::is_directory(today));
    for (const auto& file : derived)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(derived.back().parent_path()));
    for (const auto& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "halvorn_tmp_2020-01-02"),
                            fs::directory_iterator()),
              1);
    EXPECT_TRUE(fs::exists(current() / today_log));
    EXPECT_FALSE(fs::exists(current() / "log_2020-01-01.txt"));
    EXPECT_TRUE(fs::exists(current() / "log_notes.md"));
}

// A meeting whose audio could not be copied into Recordings keeps its path
// in scratch: the library refers to it there, so no start removes it,
// whichever scratch folder it is in and by whatever name the library has it.
TEST_F(StartupFilesTest, CleanupNeverRemovesAFileTheLibraryRefersTo) {
    fs::path today = paths::temp_dir();
    const fs::path in_today = today / (core::uuid_v4() + ".wav");
    const fs::path in_old_day =
        paths::temp_base_dir() / "halvorn_tmp_2020-01-01" / (core::uuid_v4() + ".wav");
    const fs::path in_runtime =
        tmp / "run" / "com.orvel.app" / "halvorn_tmp_2020-01-02" / (core::uuid_v4() + ".wav");
    const fs::path in_update_folder = today / ("update-" + core::uuid_v4()) / "meeting.wav";
    const fs::path unreferenced = today / (core::uuid_v4() + ".wav");
    for (const auto& file : {in_today, in_old_day, in_runtime, in_update_folder, unreferenced})
        write_file(file, "audio");
    write_file(in_old_day.parent_path() / (core::uuid_v4() + ".wav"), "derived");

    // One of them by a second spelling of its path.
    const fs::path spelled_otherwise = in_runtime.parent_path() / ".." /
                                       in_runtime.parent_path().filename() / in_runtime.filename();
    clean_scratch(
        {in_today, in_old_day, spelled_otherwise, in_update_folder, tmp / "gone" / "missing.wav"});
    for (const auto& file : {in_today, in_old_day, in_runtime, in_update_folder})
        EXPECT_EQ(read_file(file), "audio") << file;
    EXPECT_FALSE(fs::exists(unreferenced));
    // Their folders stay with them; nothing else is left there.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(in_old_day.parent_path()), fs::directory_iterator()),
        1);
}

// What the library refers to lives where the library has it: a second name
// for it in scratch (a link an earlier run's keep left, a pointer to it)
// goes at start, whichever scratch folder holds it, and the file stays
// under the library's name.
TEST_F(StartupFilesTest, CleanupRemovesScratchNamesOfAFileTheLibraryHasElsewhere) {
    const fs::path kept = tmp / "Recordings" / "Meeting 2026-12-16 10-00.wav";
    write_file(kept, "audio");
    const fs::path old_day = paths::temp_base_dir() / "halvorn_tmp_2020-01-01";
    fs::create_directories(old_day);
    const fs::path linked_today = paths::temp_dir() / (core::uuid_v4() + ".wav");
    const fs::path linked_old_day = old_day / (core::uuid_v4() + ".wav");
    const fs::path pointer = paths::temp_dir() / (core::uuid_v4() + ".wav");
    fs::create_hard_link(kept, linked_today);
    fs::create_hard_link(kept, linked_old_day);
    fs::create_symlink(kept, pointer);

    clean_scratch({kept});
    EXPECT_EQ(read_file(kept), "audio");
    for (const auto& name : {linked_today, linked_old_day, pointer})
        EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
    EXPECT_FALSE(fs::exists(old_day));
}

// A kill during a settings save leaves its temporary file behind; the next
// start removes it and nothing that merely looks alike.
TEST_F(StartupFilesTest, CleanupRemovesTemporaryFilesOfInterruptedSaves) {
    std::string left = ".settings.json." + core::uuid_v4() + ".tmp";
    write_file(current() / left, "{\"half\": ");
    write_file(current() / "settings.json", "{}");
    write_file(current() / ".notes.tmp", "mine");
    write_file(current() / ".settings.json.not-a-uuid.tmp", "mine");
    housekeeping::startup_cleanup();
    EXPECT_FALSE(fs::exists(current() / left));
    EXPECT_TRUE(fs::exists(current() / "settings.json"));
    EXPECT_TRUE(fs::exists(current() / ".notes.tmp"));
    EXPECT_TRUE(fs::exists(current() / ".settings.json.not-a-uuid.tmp"));
}

}  // namespace
