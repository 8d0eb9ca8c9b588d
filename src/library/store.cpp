/*
 * Reads and writes meetings, their lines, action items and speaker names, and dictations in an
 * SQLite database through prepared statements with bound values. Meeting reads share one column
 * list and one row reader that must stay in step, and most writes pass through a helper that
 * returns the changed-row count. Live lines are merged in by append until a polished transcript
 * replaces them; from then on appends write nothing. An export is recorded in two steps, first its
 * path and then the mark that the file is written. Deleting a meeting leaves a record of its id,
 * which later inserts check.
 */
#include "library/store.h"

#include "core/time_text.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "library/library_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>

namespace library {

namespace {

// A meeting's columns as read_meeting_row takes them, with `speaker_count` the
// SQL of its tenth.
std::string meeting_columns(std::string_view speaker_count) {
    // The order here is a contract with read_meeting_row, which reads by position 0 to 13: a new
    // column goes at the end, or every later index there moves. The caller's FROM clause must name
    // the meetings table `m`, since both the column names and the speaker count's subquery refer
    // to it.
    return "m.id, m.title, m.created_at, m.duration_sec, m.language, m.model_id, m.audio_path, "
           "m.summary, m.exported_path, " +
           std::string(speaker_count) +
           ", m.source, m.untranscribed_sec, m.polished, m.polish_asked";
}

// The number of distinct speakers among one meeting's lines, from the tally
// the database keeps beside them (a few rows per meeting; no line is read).
constexpr std::string_view kSpeakerCount =
    "(SELECT COUNT(*) FROM meeting_speaker_lines c WHERE c.meeting_id = m.id)";

// The placeholders match the bind numbers 1 to 5 in insert_segment_rows.
constexpr std::string_view kInsertSegment =
    "INSERT INTO meeting_segments (meeting_id, start_cs, stop_cs, speaker, text) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

// Absent, empty and whitespace-only text all count as blank, so the callers below treat the three
// alike.
bool is_blank(const std::optional<std::string>& text) {
    return !text || core::unicode::trim(*text).empty();
}

// A given non-blank id is kept as it is, blanks included.
std::string chosen_id(const std::optional<std::string>& id) {
    // An id made of blanks is replaced by a new UUID, while one such as " a1 " stays untrimmed, so
    // later lookups must use exactly the same text.
    return is_blank(id) ? core::uuid_v4() : *id;
}

// A given time is stored without being parsed, so created_at may hold text in another form than
// the UTC RFC 3339 text written here by default. The lists that sort on this column compare the
// stored values as they are.
std::string chosen_created_at(const std::optional<std::string>& created_at) {
    return is_blank(created_at) ? core::time_text::utc_rfc3339(std::chrono::system_clock::now())
                                : *created_at;
}

// Folds every input into one of two values: " file " gives "file", while an absent value, an empty
// one or "File" gives "meeting", as the comparison heeds case.
std::string stored_source(const std::optional<std::string>& source) {
    return source && core::unicode::trim(*source) == "file" ? "file" : "meeting";
}

// Reads by position from a row selected with meeting_columns, and the statement must already stand
// on a row. The optional readers serve the columns that may be empty, and the two flags are stored
// as integers, where anything but 0 counts as true.
MeetingRow read_meeting_row(const sqlite::Statement& row) {
    return MeetingRow{
        .id = row.column_text(0),
        .title = row.column_text(1),
        .created_at = row.column_text(2),
        .duration_sec = row.column_int(3),
        .language = row.column_optional_text(4),
        .model_id = row.column_optional_text(5),
        .audio_path = row.column_optional_text(6),
        .summary = row.column_optional_text(7),
        .exported_path = row.column_optional_text(8),
        .speaker_count = row.column_int(9),
        .source = row.column_text(10),
        .untranscribed_sec = row.column_double(11),
        .polished = row.column_int(12) != 0,
        .polish_asked = row.column_int(13) != 0,
    };
}

// A dictation's columns: id, created_at, text, exported_path, export_written.
DictationRow dictation_row(const sqlite::Statement& row) {
    // Positional on both sides: the SELECT order in find_dictation and list_dictations and the
    // field order of DictationRow must both agree with these indexes.
    return DictationRow{row.column_text(0), row.column_text(1), row.column_text(2),
                        row.column_optional_text(3), row.column_int(4) != 0};
}

// Prepares the insert once and runs it for each line in the given order. It opens no transaction
// and drops no duplicates. Callers need a transaction around it if a failure halfway must not
// leave some of the lines behind.
core::Result<void> insert_segment_rows(sqlite::Connection& db, std::string_view meeting_id,
                                       const std::vector<SegmentInput>& segments) {
    auto insert = ORVEL_TRY(db.prepare(kInsertSegment));
    for (const auto& segment : segments) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so from
        // the second line on the insert would fail without this. On the first round it changes
        // nothing.
        insert.reset();
        insert.bind(1, meeting_id)
            .bind(2, segment.start_cs)
            .bind(3, segment.stop_cs)
            .bind(4, segment.speaker)
            .bind(5, std::string_view(segment.text));
        ORVEL_TRY_VOID(insert.run());
    }
    return core::Ok{};
}

// Runs one statement that returns no rows; gives the number of changed rows.
template <typename Bind>
core::Result<int> run_update(sqlite::Connection& db, std::string_view sql, Bind bind) {
    // `bind` is called once, before the statement runs, so whatever its lambda captures by
    // reference has to live only until this function returns.
    auto statement = ORVEL_TRY(db.prepare(sql));
    bind(statement);
    ORVEL_TRY_VOID(statement.run());
    // SQLite counts the rows an UPDATE matched, even if the new value equals the old one. A count
    // of 0 therefore means that no row had the id, which the setters below turn into a not-found
    // error. It must be read before another statement changes rows on this connection.
    return db.changes();
}

// A table name can't be a bound parameter in SQL, so it is formatted into the statement. It comes
// from these two literals only, while ids and paths stay bound.
std::string_view row_table(RowKind kind) {
    return kind == RowKind::Meeting ? "meetings" : "dictations";
}

// A new name for the row's export, before its file takes it: not written yet.
core::Result<void> note_export_path(sqlite::Connection& db, RowKind kind, std::string_view id,
                                    std::string_view path) {
    // Path and flag change in one statement, so the new path is never stored beside a written mark
    // that belonged to the old one. An id without a row changes nothing and still gives Ok.
    auto updated =
        run_update(db,
                   fmt::format("UPDATE {} SET exported_path = ?1, export_written = 0 WHERE id = ?2",
                               row_table(kind)),
                   [&](sqlite::Statement& s) { s.bind(1, path).bind(2, id); });
    if (!updated)
        return sqlite_error(updated.error());
    return core::Ok{};
}

// Turns a missing meeting into an error for writes whose own statements would not report it, such
// as a DELETE that matches no rows.
core::Result<void> require_meeting(sqlite::Connection& db, std::string_view id) {
    bool exists = ORVEL_TRY(meeting_exists(db, id));
    if (!exists)
        return meeting_not_found(std::string(id));
    return core::Ok{};
}

// The lines of `segments` the meeting does not hold yet. A line is known by
// its start and speaker: one speaker's lines start apart, and the same line
// may come shaped by the page or as the engine gave it.
core::Result<std::vector<SegmentInput>> lines_not_held(sqlite::Connection& db,
                                                       std::string_view meeting_id,
                                                       const std::vector<SegmentInput>& segments) {
    // min_element gives the end iterator for an empty list, and the next statement dereferences
    // its result.
    if (segments.empty())
        return segments;
    // Stored lines that start before the earliest new one can't match any of them, so they needn't
    // be read. With new starts 500, 300 and 900 the query begins at 300, which keeps an append
    // near the end of a long meeting cheap.
    auto earliest = std::min_element(
        segments.begin(), segments.end(),
        [](const SegmentInput& a, const SegmentInput& b) { return a.start_cs < b.start_cs; });
    auto query =
        ORVEL_TRY(db.prepare("SELECT start_cs, speaker FROM meeting_segments "
                             "WHERE meeting_id = ?1 AND start_cs >= ?2"));
    query.bind(1, meeting_id).bind(2, earliest->start_cs);
    std::set<std::pair<std::int64_t, std::optional<std::int64_t>>> held;
    while (ORVEL_TRY(query.step()))
        held.emplace(query.column_int(0), query.column_optional_int(1));
    std::vector<SegmentInput> fresh;
    for (const auto& segment : segments) {
        // The insertion is both test and record, so a line repeated within `segments` is also
        // taken once. With (300, 0) stored, the input (300, 0), (300, 1), (900, 0), (900, 0) gives
        // (300, 1) and (900, 0), in input order. Lines without a speaker match each other at the
        // same start. Text and stop time play no part, so a held line keeps its stored text.
        if (held.emplace(segment.start_cs, segment.speaker).second)
            fresh.push_back(segment);
    }
    return fresh;
}

// Gives false for an unknown meeting too; write_segments rules that case out beforehand with
// require_meeting.
core::Result<bool> polished(sqlite::Connection& db, std::string_view meeting_id) {
    auto query = ORVEL_TRY(db.prepare("SELECT polished FROM meetings WHERE id = ?1"));
    query.bind(1, meeting_id);
    const bool found = ORVEL_TRY(query.step());
    return found && query.column_int(0) != 0;
}

// Returns the number of lines written, not the number given. Replacing writes all of `segments`,
// repeats included; appending writes only those the meeting lacks.
core::Result<std::size_t> write_segments(sqlite::Connection& db, std::string_view meeting_id,
                                         const std::vector<SegmentInput>& segments, bool replace) {
    ORVEL_TRY_VOID(require_meeting(db, meeting_id));
    auto transaction = ORVEL_TRY(sqlite::Transaction::begin(db));
    std::vector<SegmentInput> fresh;
    if (replace) {
        // Old lines go, the flags change and new lines arrive in one transaction, so the meeting
        // isn't committed as polished with its old lines or with none of the new ones. An empty
        // list is accepted too: it leaves a polished meeting without lines.
        ORVEL_TRY(run_update(db, "DELETE FROM meeting_segments WHERE meeting_id = ?1",
                             [&](sqlite::Statement& s) { s.bind(1, meeting_id); }));
        // A polished transcript settles both open questions about the meeting: the request for
        // polishing is fulfilled, and no seconds count as untranscribed any more.
        ORVEL_TRY(
            run_update(db,
                       "UPDATE meetings SET polished = 1, polish_asked = 0, untranscribed_sec = 0 "
                       "WHERE id = ?1",
                       [&](sqlite::Statement& s) { s.bind(1, meeting_id); }));
    } else if (!ORVEL_TRY(polished(db, meeting_id))) {
        // Reached only while the meeting is not polished. Otherwise `fresh` stays empty, so live
        // lines that arrive late are dropped and the result is 0 rather than an error.
        fresh = ORVEL_TRY(lines_not_held(db, meeting_id, segments));
    }
    const auto& written = replace ? segments : fresh;
    ORVEL_TRY_VOID(insert_segment_rows(db, meeting_id, written));
    ORVEL_TRY_VOID(transaction.commit());
    return written.size();
}

}  // namespace

core::Result<std::string> insert_dictation(sqlite::Connection& db, std::string_view text,
                                           const std::optional<std::string>& created_at,
                                           const std::optional<std::string>& id) {
    // The id and time are held in locals because the lambda binds views of them, and the id is
    // also the result: a caller that gave none learns the new one from it.
    std::string chosen = chosen_id(id);
    std::string time = chosen_created_at(created_at);
    auto inserted = run_update(
        db, "INSERT INTO dictations (id, created_at, text) VALUES (?1, ?2, ?3)",
        [&](sqlite::Statement& s) {
            s.bind(1, std::string_view(chosen)).bind(2, std::string_view(time)).bind(3, text);
        });
    if (!inserted)
        return sqlite_error(inserted.error());
    return chosen;
}

core::Result<std::optional<DictationRow>> find_dictation(sqlite::Connection& db,
                                                         std::string_view id) {
    // The early returns inside the lambda leave only the lambda, so a failure at any step still
    // passes through as_library_result before the caller sees it. The other functions built this
    // way rely on the same arrangement.
    return as_library_result([&]() -> core::Result<std::optional<DictationRow>> {
        auto query = ORVEL_TRY(
            db.prepare("SELECT id, created_at, text, exported_path, export_written FROM dictations "
                       "WHERE id = ?1"));
        query.bind(1, id);
        // No row is a normal outcome here, given as an empty optional and not as an error.
        if (!ORVEL_TRY(query.step()))
            return std::optional<DictationRow>();
        return std::optional<DictationRow>(dictation_row(query));
    }());
}

// Newest first by the stored time text, which matches real time as long as the times are written
// in one form.
core::Result<std::vector<DictationRow>> list_dictations(sqlite::Connection& db) {
    return as_library_result([&]() -> core::Result<std::vector<DictationRow>> {
        auto query = ORVEL_TRY(
            db.prepare("SELECT id, created_at, text, exported_path, export_written FROM dictations "
                       "ORDER BY created_at DESC"));
        std::vector<DictationRow> rows;
        while (ORVEL_TRY(query.step()))
            rows.push_back(dictation_row(query));
        return rows;
    }());
}

core::Result<void> set_dictation_exported_path(sqlite::Connection& db, std::string_view id,
                                               std::string_view path) {
    return note_export_path(db, RowKind::Dictation, id, path);
}

// Second step of an export, to be called once the file holds the content. Setting a path again
// clears the mark, so each new path needs its own call.
core::Result<void> mark_export_written(sqlite::Connection& db, RowKind kind, std::string_view id) {
    auto updated = run_update(
        db, fmt::format("UPDATE {} SET export_written = 1 WHERE id = ?1", row_table(kind)),
        [&](sqlite::Statement& s) { s.bind(1, id); });
    if (!updated)
        return sqlite_error(updated.error());
    return core::Ok{};
}

// Finds the rows whose export was named but not marked as written, along with any other row whose
// flag is 0. Meetings and dictations come as separate id lists, each in order of stored creation
// time from the lowest.
core::Result<RowsLackingExport> rows_lacking_export(sqlite::Connection& db) {
    return as_library_result([&]() -> core::Result<RowsLackingExport> {
        RowsLackingExport lacking;
        auto meetings = ORVEL_TRY(
            db.prepare("SELECT id FROM meetings WHERE export_written = 0 ORDER BY created_at"));
        while (ORVEL_TRY(meetings.step()))
            lacking.meetings.push_back(meetings.column_text(0));
        auto dictations = ORVEL_TRY(
            db.prepare("SELECT id FROM dictations WHERE export_written = 0 ORDER BY created_at"));
        while (ORVEL_TRY(dictations.step()))
            lacking.dictations.push_back(dictations.column_text(0));
        return lacking;
    }());
}

// Writes the meeting row, then its lines and action items, without a transaction of its own and
// without looking at deleted_rows. insert_meeting supplies both; another caller has to do so
// itself where it needs them. Columns left out of the INSERT, such as `polished`, take the table's
// defaults.
core::Result<std::string> insert_meeting_rows(sqlite::Connection& db, const MeetingInput& meeting) {
    std::string id = chosen_id(meeting.id);
    std::string created_at = chosen_created_at(meeting.created_at);
    std::string source = stored_source(meeting.source);
    return as_library_result([&]() -> core::Result<std::string> {
        ORVEL_TRY(run_update(db,
                             "INSERT INTO meetings (id, title, created_at, duration_sec, language, "
                             "model_id, audio_path, summary, source) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                             [&](sqlite::Statement& s) {
                                 s.bind(1, std::string_view(id))
                                     .bind(2, std::string_view(meeting.title))
                                     .bind(3, std::string_view(created_at))
                                     .bind(4, meeting.duration_sec)
                                     .bind(5, meeting.language)
                                     .bind(6, meeting.model_id)
                                     .bind(7, meeting.audio_path)
                                     .bind(8, meeting.summary)
                                     .bind(9, std::string_view(source));
                             }));
        ORVEL_TRY_VOID(insert_segment_rows(db, id, meeting.segments));
        auto insert_item = ORVEL_TRY(
            db.prepare("INSERT INTO action_items (meeting_id, text, is_done) VALUES (?1, ?2, ?3)"));
        for (const auto& item : meeting.action_items) {
            // As with the lines, the statement is reused and must be reset before it can take the
            // next item's values.
            insert_item.reset();
            insert_item.bind(1, std::string_view(id))
                .bind(2, std::string_view(item.text))
                .bind(3, std::int64_t{item.is_done ? 1 : 0});
            ORVEL_TRY_VOID(insert_item.run());
        }
        return id;
    }());
}

core::Result<std::string> insert_meeting(sqlite::Connection& db, const MeetingInput& meeting) {
    return as_library_result([&]() -> core::Result<std::string> {
        auto transaction = ORVEL_TRY(sqlite::Transaction::begin(db));
        // A save that arrives after the user deleted the meeting would otherwise bring it back
        // under the same id. Only a given id is looked up, as a newly generated one has no earlier
        // deletion to find.
        if (meeting.id && ORVEL_TRY(row_deleted(db, *meeting.id)))
            return meeting_not_found(*meeting.id + " (deleted by the user)");
        std::string id = ORVEL_TRY(insert_meeting_rows(db, meeting));
        ORVEL_TRY_VOID(transaction.commit());
        return id;
    }());
}

core::Result<std::vector<MeetingRow>> list_meetings(sqlite::Connection& db) {
    return as_library_result([&]() -> core::Result<std::vector<MeetingRow>> {
        // Room for every row at once. Grown row by row, the rows of ten
        // thousand meetings were moved at each doubling into a fresh block
        // the system maps page by page (the app maps every block over 128 KiB
        // of its own), which took longer than the query.
        auto count = ORVEL_TRY(db.prepare("SELECT COUNT(*) FROM meetings"));
        ORVEL_TRY(count.step());
        auto query = ORVEL_TRY(db.prepare("SELECT " + meeting_columns(kSpeakerCount) +
                                          " FROM meetings m ORDER BY m.created_at DESC"));
        std::vector<MeetingRow> rows;
        // The clamp keeps a negative number from turning into a huge size in the cast. The count
        // only sets capacity: if the second query yields more rows, the vector still grows to take
        // them.
        rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.column_int(0), 0)));
        while (ORVEL_TRY(query.step()))
            rows.push_back(read_meeting_row(query));
        return rows;
    }());
}

core::Result<std::optional<MeetingRecord>> load_meeting(sqlite::Connection& db,
                                                        std::string_view id) {
    return as_library_result([&]() -> core::Result<std::optional<MeetingRecord>> {
        auto meeting = ORVEL_TRY(db.prepare("SELECT " + meeting_columns(kSpeakerCount) +
                                            " FROM meetings m WHERE m.id = ?1"));
        meeting.bind(1, id);
        // Without a meeting row the other three queries are skipped and the result is an empty
        // optional.
        if (!ORVEL_TRY(meeting.step()))
            return std::optional<MeetingRecord>();
        MeetingRecord record;
        record.meeting = read_meeting_row(meeting);

        // Lines are ordered by start, and two that start together by row id, so the order is the
        // same on each load. For example, ids 7 and 9 both starting at 300 come as 7, then 9.
        auto segments = ORVEL_TRY(
            db.prepare("SELECT id, start_cs, stop_cs, speaker, text FROM meeting_segments "
                       "WHERE meeting_id = ?1 ORDER BY start_cs ASC, id ASC"));
        segments.bind(1, id);
        while (ORVEL_TRY(segments.step())) {
            record.segments.push_back({segments.column_int(0), segments.column_int(1),
                                       segments.column_int(2), segments.column_optional_int(3),
                                       segments.column_text(4)});
        }

        auto items = ORVEL_TRY(db.prepare(
            "SELECT id, text, is_done FROM action_items WHERE meeting_id = ?1 ORDER BY id ASC"));
        items.bind(1, id);
        while (ORVEL_TRY(items.step())) {
            record.action_items.push_back(
                {items.column_int(0), items.column_text(1), items.column_int(2) != 0});
        }

        // Only names the user stored are read here, so a speaker who has lines but no name is
        // absent from this list.
        auto names =
            ORVEL_TRY(db.prepare("SELECT speaker, name FROM meeting_speakers WHERE meeting_id = ?1 "
                                 "ORDER BY speaker ASC"));
        names.bind(1, id);
        while (ORVEL_TRY(names.step())) {
            record.speaker_names.push_back({names.column_int(0), names.column_text(1)});
        }
        return std::optional<MeetingRecord>(std::move(record));
    }());
}

// COUNT(*) always yields one row, so the answer lies in its value; the missing-row branch only
// completes the step's result.
core::Result<bool> meeting_exists(sqlite::Connection& db, std::string_view id) {
    return as_library_result([&]() -> core::Result<bool> {
        auto query = ORVEL_TRY(db.prepare("SELECT COUNT(*) FROM meetings WHERE id = ?1"));
        query.bind(1, id);
        if (!ORVEL_TRY(query.step()))
            return false;
        return query.column_int(0) != 0;
    }());
}

// Removes the row and records the id in one transaction, so neither is committed without the
// other. The id is recorded even if no meeting had it, which makes a later insert_meeting with
// that id fail.
core::Result<void> delete_meeting(sqlite::Connection& db, std::string_view id) {
    return as_library_result([&]() -> core::Result<void> {
        auto transaction = ORVEL_TRY(sqlite::Transaction::begin(db));
        ORVEL_TRY(run_update(db, "DELETE FROM meetings WHERE id = ?1",
                             [&](sqlite::Statement& s) { s.bind(1, id); }));
        // With OR IGNORE, deleting an id that is already recorded is no error and keeps the
        // earlier record.
        ORVEL_TRY(
            run_update(db, "INSERT OR IGNORE INTO deleted_rows (id, deleted_at) VALUES (?1, ?2)",
                       [&](sqlite::Statement& s) {
                           s.bind(1, id).bind(
                               2, core::time_text::utc_rfc3339(std::chrono::system_clock::now()));
                       }));
        return transaction.commit();
    }());
}

// Removes the meeting only if it has no lines; action items or speaker names don't hold it back.
// Unlike delete_meeting it records nothing in deleted_rows, so the same id can be inserted again.
// The result is true even when no meeting had the id.
core::Result<bool> remove_meeting_without_lines(sqlite::Connection& db, std::string_view id) {
    return as_library_result([&]() -> core::Result<bool> {
        auto transaction = ORVEL_TRY(sqlite::Transaction::begin(db));
        auto lines = ORVEL_TRY(db.prepare("SELECT 1 FROM meeting_segments WHERE meeting_id = ?1"));
        lines.bind(1, id);
        // One row is enough to decide, so the lines are not counted. Nothing has been changed at
        // this point.
        if (ORVEL_TRY(lines.step()))
            return false;
        ORVEL_TRY(run_update(db, "DELETE FROM meetings WHERE id = ?1",
                             [&](sqlite::Statement& s) { s.bind(1, id); }));
        ORVEL_TRY_VOID(transaction.commit());
        return true;
    }());
}

core::Result<bool> row_deleted(sqlite::Connection& db, std::string_view id) {
    return as_library_result([&]() -> core::Result<bool> {
        auto query = ORVEL_TRY(db.prepare("SELECT 1 FROM deleted_rows WHERE id = ?1"));
        query.bind(1, id);
        // Whether a row was found is the whole answer, so the step's result is passed on without
        // reading a column.
        return query.step();
    }());
}

// Stores the title exactly as given, an empty one included. Giving the same title again still
// succeeds, because the matched row is counted.
core::Result<void> update_title(sqlite::Connection& db, std::string_view id,
                                std::string_view title) {
    auto updated = run_update(db, "UPDATE meetings SET title = ?1 WHERE id = ?2",
                              [&](sqlite::Statement& s) { s.bind(1, title).bind(2, id); });
    if (!updated)
        return sqlite_error(updated.error());
    if (*updated == 0)
        return meeting_not_found(std::string(id));
    return core::Ok{};
}

core::Result<void> set_audio_path(sqlite::Connection& db, std::string_view id,
                                  const std::optional<std::string>& path) {
    // Stays empty for an absent or blank path, which clears the stored one. Otherwise the trimmed
    // text is kept, so " a.wav " is stored as "a.wav".
    std::optional<std::string> stored;
    if (path) {
        std::string trimmed = core::unicode::trim(*path);
        if (!trimmed.empty())
            stored = std::move(trimmed);
    }
    auto updated = run_update(db, "UPDATE meetings SET audio_path = ?1 WHERE id = ?2",
                              [&](sqlite::Statement& s) { s.bind(1, stored).bind(2, id); });
    if (!updated)
        return sqlite_error(updated.error());
    if (*updated == 0)
        return meeting_not_found(std::string(id));
    return core::Ok{};
}

// Sets or withdraws the request for polishing. replace_segments withdraws it as well when the
// polished lines arrive.
core::Result<void> set_polish_asked(sqlite::Connection& db, std::string_view id, bool asked) {
    auto updated = run_update(
        db, "UPDATE meetings SET polish_asked = ?1 WHERE id = ?2",
        [&](sqlite::Statement& s) { s.bind(1, std::int64_t{asked ? 1 : 0}).bind(2, id); });
    if (!updated)
        return sqlite_error(updated.error());
    if (*updated == 0)
        return meeting_not_found(std::string(id));
    return core::Ok{};
}

core::Result<void> mark_untranscribed(sqlite::Connection& db, std::string_view id, double seconds) {
    // NaN needs the finiteness test, since NaN < 0 is false. SQLite would bind it as NULL, and MAX
    // with a NULL argument gives NULL, which would wipe out the stored figure.
    if (!std::isfinite(seconds) || seconds < 0)
        return core::AppError::format("{} is no number of untranscribed seconds", seconds);
    // The figure only grows while the meeting is unpolished: with 12.5 stored, a report of 8
    // leaves 12.5 and one of 20 gives 20. Reports may thus be repeated or come out of order, and
    // they are not added up. A polished meeting gets 0 whatever the report says.
    auto updated =
        run_update(db,
                   "UPDATE meetings SET untranscribed_sec = "
                   "CASE WHEN polished THEN 0 ELSE MAX(untranscribed_sec, ?1) END WHERE id = ?2",
                   [&](sqlite::Statement& s) { s.bind(1, seconds).bind(2, id); });
    if (!updated)
        return sqlite_error(updated.error());
    if (*updated == 0)
        return meeting_not_found(std::string(id));
    return core::Ok{};
}

// First step of a meeting's export; mark_export_written follows once the file is there.
core::Result<void> set_exported_path(sqlite::Connection& db, std::string_view id,
                                     std::string_view path) {
    return note_export_path(db, RowKind::Meeting, id, path);
}

core::Result<void> set_speaker_name(sqlite::Connection& db, std::string_view meeting_id,
                                    std::int64_t speaker, std::string_view name) {
    return as_library_result([&]() -> core::Result<void> {
        // Removing a name from an unknown meeting would otherwise match no rows and pass as
        // success.
        ORVEL_TRY_VOID(require_meeting(db, meeting_id));
        std::string trimmed = core::unicode::trim(name);
        // A blank name means no name: the row is removed instead of storing empty text, so labels
        // fall back to the default for that speaker.
        if (trimmed.empty()) {
            ORVEL_TRY(run_update(
                db, "DELETE FROM meeting_speakers WHERE meeting_id = ?1 AND speaker = ?2",
                [&](sqlite::Statement& s) { s.bind(1, meeting_id).bind(2, speaker); }));
        } else {
            // One statement covers both a first name and a renaming. It depends on a unique key
            // over meeting_id and speaker, without which SQLite rejects the ON CONFLICT clause.
            ORVEL_TRY(run_update(
                db,
                "INSERT INTO meeting_speakers (meeting_id, speaker, name) "
                "VALUES (?1, ?2, ?3) ON CONFLICT(meeting_id, speaker) "
                "DO UPDATE SET name = excluded.name",
                [&](sqlite::Statement& s) {
                    s.bind(1, meeting_id).bind(2, speaker).bind(3, std::string_view(trimmed));
                }));
        }
        return core::Ok{};
    }());
}

core::Result<std::int64_t> add_action_item(sqlite::Connection& db, std::string_view meeting_id,
                                           std::string_view text) {
    return as_library_result([&]() -> core::Result<std::int64_t> {
        ORVEL_TRY_VOID(require_meeting(db, meeting_id));
        ORVEL_TRY(run_update(
            db, "INSERT INTO action_items (meeting_id, text, is_done) VALUES (?1, ?2, 0)",
            [&](sqlite::Statement& s) { s.bind(1, meeting_id).bind(2, text); }));
        // The value belongs to the connection's latest insert, so it has to be read before
        // anything else is inserted there.
        return db.last_insert_rowid();
    }());
}

// Unlike the meeting setters, this one doesn't look at the changed-row count: an unknown item id
// gives Ok and changes nothing. The same holds for set_action_item_text.
core::Result<void> set_action_item_done(sqlite::Connection& db, std::int64_t item_id, bool done) {
    auto updated = run_update(
        db, "UPDATE action_items SET is_done = ?1 WHERE id = ?2",
        [&](sqlite::Statement& s) { s.bind(1, std::int64_t{done ? 1 : 0}).bind(2, item_id); });
    if (!updated)
        return sqlite_error(updated.error());
    return core::Ok{};
}

core::Result<void> set_action_item_text(sqlite::Connection& db, std::int64_t item_id,
                                        std::string_view text) {
    auto updated = run_update(db, "UPDATE action_items SET text = ?1 WHERE id = ?2",
                              [&](sqlite::Statement& s) { s.bind(1, text).bind(2, item_id); });
    if (!updated)
        return sqlite_error(updated.error());
    return core::Ok{};
}

// Leads from an item back to its meeting, for callers that hold only the item id the two setters
// above take. An unknown item gives an empty optional.
core::Result<std::optional<std::string>> meeting_of_action_item(sqlite::Connection& db,
                                                                std::int64_t item_id) {
    return as_library_result([&]() -> core::Result<std::optional<std::string>> {
        auto query = ORVEL_TRY(db.prepare("SELECT meeting_id FROM action_items WHERE id = ?1"));
        query.bind(1, item_id);
        if (!ORVEL_TRY(query.step()))
            return std::optional<std::string>();
        return std::optional<std::string>(query.column_text(0));
    }());
}

// Can be repeated with overlapping batches: a second call with the same lines writes none and
// returns 0. A result below the size of `segments` is therefore normal.
core::Result<std::size_t> append_segments(sqlite::Connection& db, std::string_view meeting_id,
                                          const std::vector<SegmentInput>& segments) {
    return as_library_result(write_segments(db, meeting_id, segments, false));
}

// Final for the live transcript: it marks the meeting polished, after which append_segments adds
// nothing. It can itself be called again, each time swapping out all lines.
core::Result<std::size_t> replace_segments(sqlite::Connection& db, std::string_view meeting_id,
                                           const std::vector<SegmentInput>& segments) {
    return as_library_result(write_segments(db, meeting_id, segments, true));
}

}  // namespace library
