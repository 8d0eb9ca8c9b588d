#include "core/library_file.h"

#include "core/atomic_file.h"
#include "core/file_move.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "core/uuid.h"

#include <algorithm>

namespace data::init {

namespace {

constexpr const char* kLibraryFileLog = "halvorn::data::init";
constexpr int kBackupsKept = 7;

constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE meetings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    duration_sec INTEGER NOT NULL DEFAULT 0,
    language TEXT,
    model_id TEXT,
    audio_path TEXT,
    summary TEXT,
    exported_path TEXT
);
CREATE TABLE meeting_segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    start_cs INTEGER NOT NULL,
    stop_cs INTEGER NOT NULL,
    speaker INTEGER,
    text TEXT NOT NULL
);
CREATE INDEX idx_segments_meeting ON meeting_segments(meeting_id);
CREATE TABLE action_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    is_done INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE dictations (
    id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL,
    text TEXT NOT NULL,
    exported_path TEXT
);
)sql";

constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE meeting_speakers (
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    speaker INTEGER NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (meeting_id, speaker)
);
)sql";

constexpr std::string_view kMigration3 =
    "ALTER TABLE meetings ADD COLUMN source TEXT NOT NULL DEFAULT 'meeting';";

// How many lines each speaker has in each meeting, kept by triggers in the
// same transaction as the lines themselves, so listing meetings counts their
// speakers without reading the lines. Filled from the lines already stored.
constexpr std::string_view kMigration4 = R"sql(
CREATE TABLE meeting_speaker_lines (
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    speaker INTEGER NOT NULL,
    lines INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, speaker)
) WITHOUT ROWID;
INSERT INTO meeting_speaker_lines (meeting_id, speaker, lines)
    SELECT meeting_id, speaker, COUNT(*) FROM meeting_segments
    WHERE speaker IS NOT NULL GROUP BY meeting_id, speaker;
CREATE TRIGGER meeting_speaker_lines_insert AFTER INSERT ON meeting_segments
WHEN NEW.speaker IS NOT NULL BEGIN
    INSERT INTO meeting_speaker_lines (meeting_id, speaker, lines)
        VALUES (NEW.meeting_id, NEW.speaker, 1)
        ON CONFLICT (meeting_id, speaker) DO UPDATE SET lines = lines + 1;
END;
CREATE TRIGGER meeting_speaker_lines_delete AFTER DELETE ON meeting_segments
WHEN OLD.speaker IS NOT NULL BEGIN
    UPDATE meeting_speaker_lines SET lines = lines - 1
        WHERE meeting_id = OLD.meeting_id AND speaker = OLD.speaker;
    DELETE FROM meeting_speaker_lines
        WHERE meeting_id = OLD.meeting_id AND speaker = OLD.speaker AND lines <= 0;
END;
CREATE TRIGGER meeting_speaker_lines_update AFTER UPDATE OF meeting_id, speaker
ON meeting_segments BEGIN
    UPDATE meeting_speaker_lines SET lines = lines - 1
        WHERE OLD.speaker IS NOT NULL AND meeting_id = OLD.meeting_id AND speaker = OLD.speaker;
    DELETE FROM meeting_speaker_lines
        WHERE OLD.speaker IS NOT NULL AND meeting_id = OLD.meeting_id AND speaker = OLD.speaker
        AND lines <= 0;
    INSERT INTO meeting_speaker_lines (meeting_id, speaker, lines)
        SELECT NEW.meeting_id, NEW.speaker, 1 WHERE NEW.speaker IS NOT NULL
        ON CONFLICT (meeting_id, speaker) DO UPDATE SET lines = lines + 1;
END;
)sql";

// Meetings are listed newest first: read in that order from an index, the
// listing sorts nothing, where a sort held every listed row's columns in
// memory.
constexpr std::string_view kMigration5 =
    "CREATE INDEX idx_meetings_created ON meetings(created_at);";

// The seconds at the end of a meeting its transcript never reached (a live
// finish that failed or was cut off by a quit); 0 when it is whole.
constexpr std::string_view kMigration6 =
    "ALTER TABLE meetings ADD COLUMN untranscribed_sec REAL NOT NULL DEFAULT 0;";

// The ids of the rows the user deleted: a recording's completion never
// stores one of them again, this run or a later one.
constexpr std::string_view kMigration7 =
    "CREATE TABLE deleted_rows (id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL);";

// Whether a meeting's transcript was replaced by one of its whole audio
// (the polish pass): no live line is appended to it, no part of it is
// untranscribed.
constexpr std::string_view kMigration8 =
    "ALTER TABLE meetings ADD COLUMN polished INTEGER NOT NULL DEFAULT 0;";

// Whether the user or the polish policy asked for a meeting's polish pass
// that has not replaced its transcript yet: a page loaded later runs it.
constexpr std::string_view kMigration9 =
    "ALTER TABLE meetings ADD COLUMN polish_asked INTEGER NOT NULL DEFAULT 0;";

// Whether a row's export is whole on disk: set once its text file is
// written and flushed under the name the row notes, cleared when a new name
// is noted. A folder that can name a flushed file neither way has the file
// made under its own name and written there: until then that name may stand
// for part of it. The exports already noted were named whole.
constexpr std::string_view kMigration10 = R"sql(
ALTER TABLE meetings ADD COLUMN export_written INTEGER NOT NULL DEFAULT 0;
ALTER TABLE dictations ADD COLUMN export_written INTEGER NOT NULL DEFAULT 0;
UPDATE meetings SET export_written = 1 WHERE exported_path IS NOT NULL;
UPDATE dictations SET export_written = 1 WHERE exported_path IS NOT NULL;
)sql";

core::Result<void> backup_and_rotate(const fs::path& database, const fs::path& backups) {
    ORVEL_TRY_VOID(core::create_folders_durably(backups));

    std::error_code ec;
    fs::path today = backups / ("halvorn-" + core::time_text::local("%Y%m%d") + ".db");
    if (!fs::exists(fs::symlink_status(today, ec))) {
        // SQLite's online backup gives a consistent copy that includes what
        // still sits in the write-ahead log; it goes to a temporary name first
        // so an interrupted copy never counts as the day's backup.
        fs::path partial = backups / ("." + today.filename().string() + "." + core::uuid_v4());
        auto source = ORVEL_TRY(sqlite::Connection::open_read_only(database));
        auto copied = source.backup_to(partial);
        if (copied) {
            fs::rename(partial, today, ec);
            if (ec)
                copied = core::AppError::from(ec);
            else
                core::sync_folder(backups);
        }
        if (!copied) {
            fs::remove(partial, ec);
            return std::move(copied).error();
        }
    }

    auto copies = list_backups(backups);
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kBackupsKept; i < copies.size(); ++i) {
        if (!fs::remove(copies[i].second, ec) || ec) {
            if (!ec)
                ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return core::AppError::from(ec);
        }
    }
    if (copies.size() > kBackupsKept)
        core::sync_folder(backups);
    return core::Ok{};
}

core::Result<std::int64_t> schema_version(sqlite::Connection& db) {
    auto query = ORVEL_TRY(db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
    bool row = ORVEL_TRY(query.step());
    return row ? query.column_int(0) : 0;
}

}  // namespace

const std::vector<std::string_view> MIGRATIONS = {
    kMigration1, kMigration2, kMigration3, kMigration4, kMigration5,
    kMigration6, kMigration7, kMigration8, kMigration9, kMigration10};

void backup_library(const fs::path& database, const fs::path& backups) {
    std::error_code ec;
    if (!fs::exists(database, ec))
        return;  // first start: nothing to copy
    if (auto done = backup_and_rotate(database, backups); !done) {
        LOG_WARN(kLibraryFileLog, "library backup rotation failed: {}", done.error().display());
    }
}

std::vector<std::pair<std::string, fs::path>> list_backups(const fs::path& backups) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = core::unicode::to_valid_utf8(it->path().filename().string());
        if (name.size() < 11 || !name.starts_with("halvorn-") || !name.ends_with(".db"))
            continue;
        std::string date = name.substr(8, name.size() - 11);
        if (!core::time_text::is_compact_date(date))
            continue;
        found.emplace_back(date, it->path());
    }
    return found;
}

core::Result<sqlite::Connection> open_and_migrate(const fs::path& database) {
    auto db = ORVEL_TRY(sqlite::Connection::open(database, 5000));
    ORVEL_TRY_VOID(db.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
    ORVEL_TRY_VOID(
        db.exec("CREATE TABLE IF NOT EXISTS schema_migrations ("
                "version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)"));
    std::int64_t version = ORVEL_TRY(schema_version(db));

    for (std::size_t i = 0; i < MIGRATIONS.size(); ++i) {
        auto number = static_cast<std::int64_t>(i + 1);
        if (version >= number)
            continue;
        // A script and its record commit together: a crash between them must
        // not leave a schema that the next start would try to create again.
        auto transaction = ORVEL_TRY(sqlite::Transaction::begin(db));
        ORVEL_TRY_VOID(db.exec(MIGRATIONS[i]));
        auto record = ORVEL_TRY(
            db.prepare("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)"));
        record.bind(1, number).bind(2,
                                    core::time_text::utc_rfc3339(std::chrono::system_clock::now()));
        ORVEL_TRY_VOID(record.run());
        ORVEL_TRY_VOID(transaction.commit());
    }
    return db;
}

core::Result<sqlite::Connection> open_library() {
    auto folder = ORVEL_TRY(paths::create_app_data_dir());
    fs::path database = folder / "halvorn.db";
    backup_library(database, folder / "backups");
    auto db = ORVEL_TRY(open_and_migrate(database));
    LOG_INFO(kLibraryFileLog, "library database ready at {}", database.string());
    return db;
}

}  // namespace data::init
