#include "core/housekeeping.h"
#include "core/legacy_merge.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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
        fs::create_directories(tmp / "run");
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

TEST_F(StartupFilesTest, CleanupRemovesStaleScratchJournalsAndOldLogs) {
    fs::path base = paths::temp_base_dir();
    write_file(base / "halvorn_tmp_2020-01-01" / "a.wav", "x");
    fs::path today = paths::temp_dir();
    write_file(today / "orvel-live-mic-1.pcm", "p");
    write_file(today / "orvel-live-system-2.f32", "f");
    write_file(today / "orvel-live-notes.txt", "t");
    write_file(today / "keep.wav", "k");

    std::string today_log = "log_" + core::time_text::local("%Y-%m-%d") + ".txt";
    write_file(current() / today_log, "today");
    write_file(current() / "log_2020-01-01.txt", "old");
    write_file(current() / "log_notes.md", "notes");

    housekeeping::startup_cleanup();
    EXPECT_FALSE(fs::exists(base / "halvorn_tmp_2020-01-01"));
    EXPECT_TRUE(fs::is_directory(today));
    EXPECT_FALSE(fs::exists(today / "orvel-live-mic-1.pcm"));
    EXPECT_FALSE(fs::exists(today / "orvel-live-system-2.f32"));
    EXPECT_TRUE(fs::exists(today / "orvel-live-notes.txt"));
    EXPECT_TRUE(fs::exists(today / "keep.wav"));
    EXPECT_TRUE(fs::exists(current() / today_log));
    EXPECT_FALSE(fs::exists(current() / "log_2020-01-01.txt"));
    EXPECT_TRUE(fs::exists(current() / "log_notes.md"));
}

}  // namespace
