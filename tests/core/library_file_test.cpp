/*
 * Checks how opening the library builds, upgrades, protects and backs up its SQLite file. Each
 * test points the data folder at a temporary directory, so that open_library, which takes no path,
 * works on a folder of the test's own. The upgrade tests first write an older file by hand, close
 * it, and then let open_library bring it up to date and read the outcome back with plain SQL. The
 * backup tests plant files in the backups folder and look at what is left after another start. The
 * last test needs no library and checks the calendar rule for compact dates.
 */
#include "core/library_file.h"
#include "core/time_text.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// The members are destroyed in reverse order of declaration, so env goes before tmp. Keep tmp
// first: the variable's value is the path of that directory.
class LibraryFileTest : public ::testing::Test {
  protected:
    void SetUp() override { env.set("XDG_DATA_HOME", tmp.path().string()); }
    fs::path folder() const { return tmp / "com.orvel.app"; }
    fs::path backups() const { return folder() / "backups"; }
    // With an error code the directory iterator becomes the end iterator when the folder cannot be
    // opened, so a missing backups folder gives an empty set and no exception.
    std::set<std::string> backup_names() const {
        std::set<std::string> names;
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(backups(), ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The versions are sorted by the query, so a test can compare them with a plain ascending
    // list, whatever order the rows were inserted in.
    static std::vector<std::int64_t> versions(sqlite::Connection& db) {
        auto query = *db.prepare("SELECT version FROM schema_migrations ORDER BY version");
        std::vector<std::int64_t> out;
        while (*query.step())
            out.push_back(query.column_int(0));
        return out;
    }
    // A library file as a version that had the first `version` migrations
    // left it, open for the test to fill.
    sqlite::Connection library_at_version(int version) const {
        // SQLite creates a missing database file but not the folders above it.
        fs::create_directories(folder());
        auto db = *sqlite::Connection::open(folder() / "halvorn.db", 5000);
        // These checks are EXPECT and not ASSERT because a fatal check returns without a value,
        // which does not compile in a function that returns a connection. A failed step is
        // therefore recorded and the building goes on.
        EXPECT_TRUE(db.exec("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY,"
                            " applied_at TEXT NOT NULL)")
                        .ok());
        // Scripts are indexed from 0 and versions are recorded from 1: for version 3 the loop runs
        // MIGRATIONS[0] to MIGRATIONS[2] and records 1, 2 and 3. The value must not exceed the
        // number of scripts. The 'x' only satisfies the NOT NULL of applied_at.
        for (int i = 0; i < version; ++i) {
            EXPECT_TRUE(db.exec(data::init::MIGRATIONS[i]).ok());
            EXPECT_TRUE(
                db.exec("INSERT INTO schema_migrations VALUES (" + std::to_string(i + 1) + ", 'x')")
                    .ok());
        }
        return db;
    }
    // The name carries the local date, not the UTC one: on 13 December 2026 it is
    // halvorn-20261213.db.
    static std::string today_copy() {
        return "halvorn-" + core::time_text::local("%Y%m%d") + ".db";
    }

    TempDir tmp;
    EnvGuard env;
};

TEST_F(LibraryFileTest, FirstStartMakesNoBackupAndAppliesAllMigrations) {
    auto db = data::init::open_library();
    ASSERT_TRUE(db.ok()) << db.error().chain();
    // No library file existed before this start, so there was nothing to copy.
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_EQ(versions(*db), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    auto applied = *db->prepare("SELECT applied_at FROM schema_migrations");
    ASSERT_TRUE(*applied.step());
    // The times are stored as text with their offset written out, and the offset must be that of
    // UTC.
    EXPECT_TRUE(applied.column_text(0).ends_with("+00:00")) << applied.column_text(0);

    auto mode = *db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(*mode.step());
    EXPECT_EQ(mode.column_text(0), "wal");
}

// The library, models and recordings live in the data folder: only its owner
// may enter it, whether this start made it or an older one did.
TEST_F(LibraryFileTest, DataFolderIsPrivate) {
    // The lambda reads the folder's status again at each call. The mask keeps the nine read, write
    // and enter bits and drops special bits such as setgid, which a parent folder may pass on.
    auto mode = [&] { return fs::status(folder()).permissions() & fs::perms::all; };
    ASSERT_TRUE(data::init::open_library().ok());
    EXPECT_EQ(mode(), fs::perms::owner_all);

    // Widens the folder to 0755, as an older start could have left it. The next open has to narrow
    // it to 0700 again, not only set the mode when it creates the folder.
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(data::init::open_library().ok());
    EXPECT_EQ(mode(), fs::perms::owner_all);
}

// One row goes into each dependent table and only the meeting is deleted, so the zero counts must
// come from the schema. SQLite leaves foreign keys unenforced by default and switches them per
// connection, so the test has to run on the connection that open_library returned.
TEST_F(LibraryFileTest, DeletingAMeetingCascades) {
    auto db = *data::init::open_library();
    ASSERT_TRUE(db.exec("INSERT INTO meetings (id, title, created_at) VALUES ('m', 't', 'c');"
                        "INSERT INTO meeting_segments (meeting_id, start_cs, stop_cs, text)"
                        "  VALUES ('m', 0, 10, 'hi');"
                        "INSERT INTO action_items (meeting_id, text) VALUES ('m', 'do');"
                        "INSERT INTO meeting_speakers VALUES ('m', 2, 'Ada');"
                        "DELETE FROM meetings WHERE id = 'm';")
                    .ok());
    for (const char* table : {"meeting_segments", "action_items", "meeting_speakers"}) {
        // A table name cannot be bound as a parameter, so it is joined into the text. The names
        // come from the fixed list above.
        auto count = *db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
        ASSERT_TRUE(*count.step());
        EXPECT_EQ(count.column_int(0), 0) << table;
    }
}

// A library from before the speaker tally gets it filled from the lines it
// already holds; nothing stored changes.
TEST_F(LibraryFileTest, VersionThreeFileGetsTheSpeakerTallyOfItsLines) {
    {
        // The block closes this connection before open_library upgrades the same file. The later
        // upgrade tests do the same.
        auto db = library_at_version(3);
        ASSERT_TRUE(
            db.exec("INSERT INTO meetings (id, title, created_at) VALUES ('a', 't', 'c'),"
                    " ('b', 't', 'c');"
                    "INSERT INTO meeting_segments (meeting_id, start_cs, stop_cs, speaker, text)"
                    " VALUES ('a', 0, 1, 1, 'x'), ('a', 1, 2, 1, 'y'), ('a', 2, 3, 2, 'z'),"
                    " ('b', 0, 1, NULL, 'w');")
                .ok());
    }
    auto db = data::init::open_library();
    ASSERT_TRUE(db.ok()) << db.error().chain();
    // Runs the query anew at each call and writes a row as meeting/speaker/lines, so the same
    // lambda shows the tally before and after each change.
    auto tally = [&] {
        std::vector<std::string> rows;
        auto query = *db->prepare(
            "SELECT meeting_id, speaker, lines FROM meeting_speaker_lines ORDER BY 1, 2");
        while (*query.step()) {
            rows.push_back(query.column_text(0) + "/" + std::to_string(query.column_int(1)) + "/" +
                           std::to_string(query.column_int(2)));
        }
        return rows;
    };
    // Meeting a has x and y by speaker 1 and z by speaker 2. The only line of b has no speaker
    // (NULL), and such a line gets no row at all.
    EXPECT_EQ(tally(), (std::vector<std::string>{"a/1/2", "a/2/1"}));
    auto lines = *db->prepare("SELECT COUNT(*) FROM meeting_segments");
    ASSERT_TRUE(*lines.step());
    EXPECT_EQ(lines.column_int(0), 4);

    // From then on the tally follows every change of the lines.
    ASSERT_TRUE(db->exec("UPDATE meeting_segments SET speaker = 3 WHERE text = 'w';"
                         "UPDATE meeting_segments SET speaker = 2 WHERE text = 'x';"
                         "DELETE FROM meeting_segments WHERE text = 'y';")
                    .ok());
    // Giving w a speaker creates b/3 with one line. Moving x to speaker 2 raises a/2 from 1 to 2,
    // and deleting y takes the last line of a/1, whose row must vanish and not stay at zero.
    EXPECT_EQ(tally(), (std::vector<std::string>{"a/2/2", "b/3/1"}));
    ASSERT_TRUE(db->exec("DELETE FROM meetings WHERE id = 'b'").ok());
    // Here the lines of b go because their meeting goes, and the tally must follow that too.
    EXPECT_EQ(tally(), (std::vector<std::string>{"a/2/2"}));
}

// The first script fails at its last statement (a table of that name is in
// the way): none of its tables stay and it is not recorded, so the next
// start runs it again from the beginning.
TEST_F(LibraryFileTest, AMigrationThatFailsPartWayLeavesNothingOfIt) {
    // The file is made by hand and not with library_at_version, since it must hold the obstacle
    // but no recorded version.
    fs::create_directories(folder());
    {
        auto db = *sqlite::Connection::open(folder() / "halvorn.db", 5000);
        ASSERT_TRUE(db.exec("CREATE TABLE dictations (x)").ok());
    }
    EXPECT_FALSE(data::init::open_library().ok());
    {
        // Opened directly, because open_library would run the migrations again before the test
        // could look at what the failed start left.
        auto db = *sqlite::Connection::open(folder() / "halvorn.db", 5000);
        {
            // The inner block ends this query before the DROP TABLE below. SQLite refuses to drop
            // a table while a SELECT on the same connection is still unfinished, and this one is
            // stepped only to its first row.
            auto tables = *db.prepare(
                "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('meetings', 'action_items')");
            ASSERT_TRUE(*tables.step());
            EXPECT_EQ(tables.column_int(0), 0);
        }
        // The table of versions is expected to exist after the failure, but with no row in it.
        EXPECT_TRUE(versions(db).empty());
        ASSERT_TRUE(db.exec("DROP TABLE dictations").ok());
    }
    auto db = data::init::open_library();
    ASSERT_TRUE(db.ok()) << db.error().chain();
    EXPECT_EQ(versions(*db), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(LibraryFileTest, VersionTwoFileGetsOnlyTheSourceColumn) {
    {
        // The row is stored before the column exists. One open then applies versions 3 to 10 in
        // turn, and the old row must read 'meeting' as its source.
        auto db = library_at_version(2);
        ASSERT_TRUE(
            db.exec("INSERT INTO meetings (id, title, created_at) VALUES ('a', 't', 'c');").ok());
    }
    auto db = data::init::open_library();
    ASSERT_TRUE(db.ok()) << db.error().chain();
    EXPECT_EQ(versions(*db), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    auto source = *db->prepare("SELECT source FROM meetings WHERE id = 'a'");
    ASSERT_TRUE(*source.step());
    EXPECT_EQ(source.column_text(0), "meeting");
}

// A library from before meetings kept how much of them was never
// transcribed: each stored meeting reads 0 (nothing known to be missing).
TEST_F(LibraryFileTest, VersionFiveFileGetsTheUntranscribedSecondsAtZero) {
    {
        auto db = library_at_version(5);
        ASSERT_TRUE(
            db.exec("INSERT INTO meetings (id, title, created_at) VALUES ('a', 't', 'c');").ok());
    }
    auto db = data::init::open_library();
    ASSERT_TRUE(db.ok()) << db.error().chain();
    EXPECT_EQ(versions(*db), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    auto seconds = *db->prepare("SELECT untranscribed_sec FROM meetings WHERE id = 'a'");
    ASSERT_TRUE(*seconds.step());
    // Zero is exact in floating point, so a plain comparison will do.
    EXPECT_EQ(seconds.column_double(0), 0.0);
}

// A library from before rows noted whether their exports are whole: an
// export it noted was named whole, a row without one lacks it.
TEST_F(LibraryFileTest, VersionNineFileCountsTheExportsItNotedAsWritten) {
    {
        // Each table gets one row with a path and one without. The test creates no file at these
        // paths, so the mark can follow only from the stored column.
        auto db = library_at_version(9);
        ASSERT_TRUE(db.exec("INSERT INTO meetings (id, title, created_at, exported_path) VALUES"
                            " ('m1', 't', 'c', '/x/Meeting.txt'), ('m2', 't', 'c', NULL);"
                            "INSERT INTO dictations (id, created_at, text, exported_path) VALUES"
                            " ('d1', 'c', 'w', '/x/Dictation.txt'), ('d2', 'c', 'w', NULL);")
                        .ok());
    }
    auto db = data::init::open_library();
    ASSERT_TRUE(db.ok()) << db.error().chain();
    std::vector<std::string> marks;
    // The ORDER BY applies to both halves of the union together, which puts the dictations d1 and
    // d2 before the meetings.
    auto query = *db->prepare(
        "SELECT id, export_written FROM meetings UNION ALL "
        "SELECT id, export_written FROM dictations ORDER BY 1");
    while (*query.step())
        marks.push_back(query.column_text(0) + "=" + std::to_string(query.column_int(1)));
    EXPECT_EQ(marks, (std::vector<std::string>{"d1=1", "d2=0", "m1=1", "m2=0"}));
}

TEST_F(LibraryFileTest, OneBackupPerDayAndSevenKept) {
    ASSERT_TRUE(data::init::open_library().ok());  // first start: creates the file
    // Copies of earlier days, plus look-alikes the rotation must never touch.
    for (const char* day :
         {"20260101", "20260102", "20260103", "20260104", "20260105", "20260106", "20260107"}) {
        // The first start left no backups folder, so this relies on write_file to create it.
        write_file(backups() / (std::string("halvorn-") + day + ".db"), "old");
    }
    // Each name breaks the pattern in its own way: letters in the date, a month 13, a prefix or an
    // ending in capitals, another name altogether. Two carry a date in 2025, older than the real
    // copies, so a match that ignored case would delete them first.
    const char* strangers[] = {"halvorn-2026AB01.db", "halvorn-20261301.db", "HALVORN-20250101.db",
                               "halvorn-20250101.DB", "notes.txt"};
    for (const char* name : strangers)
        write_file(backups() / name, "keep");

    // This start adds today's copy to the seven planted ones. That makes eight, so the oldest is
    // removed and seven remain: 20260102 to 20260107 and today's.
    ASSERT_TRUE(data::init::open_library().ok());
    auto names = backup_names();
    EXPECT_TRUE(names.count(today_copy()));
    EXPECT_FALSE(names.count("halvorn-20260101.db"));  // the oldest went
    EXPECT_TRUE(names.count("halvorn-20260102.db"));
    for (const char* name : strangers)
        EXPECT_TRUE(names.count(name)) << name;
    // The folder holds twelve files by now, but the five look-alikes do not count as backups.
    EXPECT_EQ(data::init::list_backups(backups()).size(), 7u);

    // A second start on the same day keeps the first copy as it was.
    auto first_copy_time = fs::last_write_time(backups() / today_copy());
    ASSERT_TRUE(data::init::open_library().ok());
    EXPECT_EQ(fs::last_write_time(backups() / today_copy()), first_copy_time);
}

TEST_F(LibraryFileTest, BackupIncludesWhatIsStillInTheWriteAheadLog) {
    // With automatic checkpoints off, SQLite does not move the row from the log into the main file
    // after the insert. Closing the last connection would also do so, hence db must outlive the
    // backup.
    auto db = *data::init::open_library();
    ASSERT_TRUE(db.exec("PRAGMA wal_autocheckpoint=0;"
                        "INSERT INTO dictations (id, created_at, text) VALUES ('d', 'c', 'kept');")
                    .ok());
    // The first connection stays open, so the row lives only in the log.
    data::init::backup_library(folder() / "halvorn.db", backups());
    // The copy is opened on its own, so the row must be inside it. A bare copy of the .db file
    // would lack it.
    auto copy = *sqlite::Connection::open_read_only(backups() / today_copy());
    auto row = *copy.prepare("SELECT text FROM dictations");
    ASSERT_TRUE(*row.step());
    EXPECT_EQ(row.column_text(0), "kept");
}

TEST_F(LibraryFileTest, NotADatabaseFailsToOpen) {
    // SQLite looks at the file header only when it first reads the file, so the failure may come
    // from a statement after the open itself. open_library must pass it on either way.
    write_file(folder() / "halvorn.db", std::string(4096, 'x'));
    auto db = data::init::open_library();
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().display().find("not a database"), std::string::npos)
        << db.error().display();
}

// The leap years cover each branch of the rule: 2024 is divisible by 4 and 2000 by 400, so both
// have a 29 February; 1900 is divisible by 100 but not by 400 and has none.
TEST(CompactDate, OnlyRealCalendarDates) {
    for (const char* good : {"20260213", "20240229", "20000229", "19991231"}) {
        EXPECT_TRUE(core::time_text::is_compact_date(good)) << good;
    }
    // Besides dates that do not exist, this holds texts of seven and nine digits, one with hyphens
    // and one that ends in a letter. Exactly eight digits are required.
    for (const char* bad : {"20230229", "19000229", "20261301", "20260100", "2026011", "2026-1-1",
                            "202601011", "2026013a"}) {
        EXPECT_FALSE(core::time_text::is_compact_date(bad)) << bad;
    }
}

}  // namespace
