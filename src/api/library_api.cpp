#include "api/library_api.h"

#include "capture/recording_records.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "core/user_notices.h"
#include "library/dictation_export.h"
#include "library/legacy_import.h"
#include "library/library_error.h"
#include "library/meeting_export.h"
#include "library/store.h"

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

// A note on the coroutines below: g++ 12 copies a lambda or aggregate
// temporary that is part of a co_await expression bit by bit, without its
// move constructor, and then destroys both copies. Every such value is
// therefore a named variable moved into the call, and the simple commands are
// plain functions that return the awaitable of their one step.

namespace api::library_api {

namespace {

constexpr const char* kLibraryApiLog = "halvorn::api::library_api";

using core::CommandResult;
using core::Json;
using sqlite::Connection;

// A store call's value as a command's answer: a record by its own JSON, a list
// of records as an array, no record as null, anything else as it stands.
template <typename Value>
Json answer_json(const Value& value) {
    if constexpr (requires { value.to_json(); }) {
        return value.to_json();
    } else if constexpr (requires { value.front().to_json(); }) {
        return library::rows_to_json(value);
    } else if constexpr (requires { value.has_value(); }) {
        return value ? answer_json(*value) : Json(nullptr);
    } else {
        return Json(value);
    }
}

// The step every library command is made of: on the blocking pool, take the
// library lock, make the one store call `store_call(connection)`, release the
// lock, and answer with the call's outcome:
// - its value as JSON (see answer_json; a call that gives nothing answers null);
// - its error as the command error (a library error keeps its own code);
// - a poisoned lock as "storage_lock", before the store is touched.
template <typename StoreCall>
asio::awaitable<CommandResult> under_lock(core::App& app, std::shared_ptr<core::Db> db,
                                          StoreCall store_call) {
    auto locked_call = [db = std::move(db), store_call = std::move(store_call)]() -> CommandResult {
        auto locked = lock_db(*db);
        if (auto* refused = std::get_if<CommandError>(&locked))
            return *refused;
        auto done = store_call(*std::get<core::Db::Guard>(locked));
        if (!done)
            return to_command_error(done.error());
        if constexpr (std::is_same_v<decltype(done), core::Result<void>>) {
            return Json(nullptr);
        } else {
            return answer_json(*done);
        }
    };
    return app.runtime().run_blocking(std::move(locked_call));
}

core::Result<library::ExportPlace> export_place() {
    auto dirs = ORVEL_TRY(paths::export_dirs());
    return library::ExportPlace::of(dirs, paths::profile_name());
}

void log_mirror(std::string_view owner, const library::WrittenExport& written) {
    if (written.mirror_warning)
        LOG_WARN(kLibraryApiLog, "{}: {}", owner, *written.mirror_warning);
}

CommandResult export_meeting_now(core::Db& db, const std::string& id) {
    auto place = export_place();
    if (!place)
        return internal_error(place.error());
    auto locked = lock_db(db);
    if (auto* refused = std::get_if<CommandError>(&locked))
        return *refused;
    auto written = library::export_meeting_files(*std::get<core::Db::Guard>(locked), id, *place);
    if (!written)
        return to_command_error(written.error());
    log_mirror("meeting " + id, *written);
    if (written->mirror_path) {
        LOG_DEBUG(kLibraryApiLog, "meeting {} mirrored to {}", id, written->mirror_path->string());
    }
    std::string path = core::unicode::path_text(written->path);
    LOG_INFO(kLibraryApiLog, "meeting {} exported to {}", id, path);
    return Json(path);
}

// Brings meeting `id`'s files up to date (a first export when it has none)
// under the library lock the caller holds; false when they could not be
// written. A failure is logged: the row holds the meeting.
bool resync_locked(Connection& c, const std::string& id) {
    auto failed = [&](std::string_view message) {
        LOG_WARN(kLibraryApiLog, "the export of meeting {} is not up to date: {}", id, message);
        return false;
    };
    auto place = export_place();
    if (!place)
        return failed(internal_error(place.error()).message);
    auto written = library::resync_meeting_files(c, id, *place);
    if (!written)
        return failed(to_command_error(written.error()).message);
    if (!*written)
        return true;  // the meeting is gone
    log_mirror("meeting " + id, **written);
    LOG_INFO(kLibraryApiLog, "meeting {} export re-synced to {}", id,
             core::unicode::path_text((*written)->path));
    return true;
}

void resync_now(core::Db& db, const std::string& id) {
    auto locked = lock_db(db);
    if (auto* refused = std::get_if<CommandError>(&locked)) {
        LOG_WARN(kLibraryApiLog, "the export of meeting {} is not up to date: {}", id,
                 refused->message);
        return;
    }
    resync_locked(*std::get<core::Db::Guard>(locked), id);
}

// Writes a stored dictation's files, the text file's name noted in its row
// before the file takes it; false when they could not be written. A failure
// is logged: the row holds the words.
bool export_dictation(Connection& c, const library::DictationRow& row) {
    auto dirs = paths::export_dirs();
    if (!dirs) {
        LOG_WARN(kLibraryApiLog, "export-on-save failed for dictation {}: {}", row.id,
                 internal_error(dirs.error()).message);
        return false;
    }
    auto written =
        library::write_dictation_files(c, row, dirs->export_dir / "Transcripts", dirs->mirror);
    if (!written) {
        LOG_WARN(kLibraryApiLog, "export-on-save failed for dictation {}: {}", row.id,
                 to_command_error(written.error()).message);
        return false;
    }
    log_mirror("dictation " + row.id, *written);
    return true;
}

// The folder the exports go to, for telling the user; "Transcripts" when it
// cannot be found.
std::string transcripts_folder() {
    auto dirs = paths::export_dirs();
    if (!dirs)
        return "Transcripts";
    return core::unicode::path_text(dirs->export_dir / "Transcripts");
}

// Tells the user that `count` rows' exports could not be written.
void tell_unwritten_exports(core::App& app, std::size_t count) {
    if (auto notices = app.state<core::UserNotices>())
        notices->add(app, unwritten_exports_notice(count, transcripts_folder()));
}

// Writes the export of one row that lacks one, under the lock; false when it
// could not be written (or the lock is poisoned).
bool write_lacking_export(core::Db& db, library::RowKind kind, const std::string& id) {
    auto locked = lock_db(db);
    auto* guard = std::get_if<core::Db::Guard>(&locked);
    if (!guard)
        return false;
    Connection& c = **guard;
    if (kind == library::RowKind::Meeting)
        return resync_locked(c, id);
    auto row = library::find_dictation(c, id);
    if (!row) {
        LOG_WARN(kLibraryApiLog, "export of dictation {}: {}", id, row.error().chain());
        return false;
    }
    return !*row || (*row)->export_written || export_dictation(c, **row);
}

// How many rows' exports are still not written once each row that lacks
// one was tried; the rows are tried one at a time, each under the lock on
// its own, and none after the first that fails (the folder still refuses).
std::size_t write_lacking_exports(core::Db& db) {
    std::vector<std::pair<library::RowKind, std::string>> rows;
    {
        auto locked = lock_db(db);
        auto* guard = std::get_if<core::Db::Guard>(&locked);
        if (!guard)
            return 0;
        auto lacking = library::rows_lacking_export(**guard);
        if (!lacking) {
            LOG_WARN(kLibraryApiLog, "the rows without an export could not be listed: {}",
                     lacking.error().chain());
            return 0;
        }
        for (auto& id : lacking->meetings)
            rows.emplace_back(library::RowKind::Meeting, std::move(id));
        for (auto& id : lacking->dictations)
            rows.emplace_back(library::RowKind::Dictation, std::move(id));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!write_lacking_export(db, rows[i].first, rows[i].second))
            return rows.size() - i;
    }
    if (!rows.empty())
        LOG_INFO(kLibraryApiLog, "{} export(s) an earlier save could not write are written",
                 rows.size());
    return 0;
}

std::shared_ptr<core::Db> db_of(core::Call& call) {
    return call.state<core::Db>("db");
}

// An edit of meeting `id` under the lock; after a success, `done` (if any) is
// logged and the meeting's export re-synced. Answers the edit's answer.
template <typename StoreCall>
asio::awaitable<CommandResult> edit_meeting(core::App& app, std::shared_ptr<core::Db> db,
                                            std::string id, StoreCall edit, std::string done = {}) {
    CommandResult edited = co_await under_lock(app, db, std::move(edit));
    if (!edited.ok())
        co_return edited;
    if (!done.empty())
        LOG_INFO(kLibraryApiLog, "{}", done);
    co_await resync_export(app, db, std::move(id));
    co_return edited;
}

// Changes an action item and finds its meeting under one lock, then re-syncs
// that meeting's export, if any. Answers null.
template <typename StoreCall>
asio::awaitable<CommandResult> change_action_item(core::App& app, std::shared_ptr<core::Db> db,
                                                  std::int64_t item_id, StoreCall change) {
    auto change_then_find = [item_id, change = std::move(change)](
                                Connection& c) -> core::Result<std::optional<std::string>> {
        ORVEL_TRY_VOID(change(c));
        return library::meeting_of_action_item(c, item_id);
    };
    CommandResult found = co_await under_lock(app, db, std::move(change_then_find));
    if (!found.ok())
        co_return found;
    if (found.value().is_string()) {
        std::string meeting_id = found.value().get<std::string>();
        co_await resync_export(app, db, std::move(meeting_id));
    }
    co_return Json(nullptr);
}

asio::awaitable<CommandResult> list_meetings(core::Call& call) {
    return under_lock(call.app(), db_of(call),
                      [](Connection& c) { return library::list_meetings(c); });
}

asio::awaitable<CommandResult> get_meeting(core::Call& call) {
    auto id = call.arg<std::string>("id");
    return under_lock(call.app(), db_of(call),
                      [id](Connection& c) { return library::load_meeting(c, id); });
}

asio::awaitable<CommandResult> save_meeting(core::Call& call) {
    auto meeting = call.arg<library::MeetingInput>("meeting");
    auto capture_id = call.optional_arg<std::uint64_t>("captureId");
    return save_meeting_and_export(call.app(), db_of(call), std::move(meeting), capture_id);
}

asio::awaitable<CommandResult> delete_meeting(core::Call& call) {
    auto id = call.arg<std::string>("id");
    // The recording that still finishes it settles as deleted: nothing of it
    // is stored again.
    auto records = call.app().state<capture::RecordingRecords>();
    return under_lock(call.app(), db_of(call), [id, records](Connection& c) -> core::Result<void> {
        ORVEL_TRY_VOID(library::delete_meeting(c, id));
        if (records)
            records->row_deleted(id);
        return core::Ok{};
    });
}

asio::awaitable<CommandResult> update_meeting_title(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto title = call.arg<std::string>("title");
    return edit_meeting(call.app(), db_of(call), id,
                        [id, title](Connection& c) { return library::update_title(c, id, title); });
}

asio::awaitable<CommandResult> set_meeting_audio_path(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto path = call.optional_arg<std::string>("path");
    return under_lock(call.app(), db_of(call),
                      [id, path](Connection& c) { return library::set_audio_path(c, id, path); });
}

asio::awaitable<CommandResult> set_meeting_polish_asked(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto asked = call.arg<bool>("asked");
    return under_lock(call.app(), db_of(call), [id, asked](Connection& c) {
        return library::set_polish_asked(c, id, asked);
    });
}

asio::awaitable<CommandResult> set_speaker_name(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto speaker = call.arg<std::int64_t>("speaker");
    auto name = call.arg<std::string>("name");
    return edit_meeting(call.app(), db_of(call), id, [id, speaker, name](Connection& c) {
        return library::set_speaker_name(c, id, speaker, name);
    });
}

asio::awaitable<CommandResult> add_action_item(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto text = call.arg<std::string>("text");
    return edit_meeting(call.app(), db_of(call), id, [id, text](Connection& c) {
        return library::add_action_item(c, id, text);
    });
}

asio::awaitable<CommandResult> toggle_action_item(core::Call& call) {
    auto item_id = call.arg<std::int64_t>("id");
    auto done = call.arg<bool>("done");
    return change_action_item(call.app(), db_of(call), item_id, [item_id, done](Connection& c) {
        return library::set_action_item_done(c, item_id, done);
    });
}

asio::awaitable<CommandResult> update_action_item(core::Call& call) {
    auto item_id = call.arg<std::int64_t>("id");
    auto text = call.arg<std::string>("text");
    return change_action_item(call.app(), db_of(call), item_id, [item_id, text](Connection& c) {
        return library::set_action_item_text(c, item_id, text);
    });
}

asio::awaitable<CommandResult> answer_now(CommandResult result) {
    co_return result;
}

asio::awaitable<CommandResult> append_meeting_segments(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto segments = call.arg<library::SegmentList>("segments").segments;
    // No lock and no look at the id for nothing to append.
    if (segments.empty())
        return answer_now(Json(0));
    return append_meeting_lines(call.app(), db_of(call), std::move(id), std::move(segments));
}

asio::awaitable<CommandResult> mark_meeting_untranscribed_command(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto seconds = call.arg<double>("seconds");
    return mark_meeting_untranscribed(call.app(), db_of(call), std::move(id), seconds);
}

asio::awaitable<CommandResult> replace_meeting_segments(core::Call& call) {
    auto id = call.arg<std::string>("id");
    auto segments = call.arg<library::SegmentList>("segments").segments;
    auto done = fmt::format("meeting {} transcript replaced by the polish pass ({} segment(s))", id,
                            segments.size());
    auto records = call.app().state<capture::RecordingRecords>();
    return edit_meeting(
        call.app(), db_of(call), id,
        [id, segments, records](Connection& c) -> core::Result<std::size_t> {
            // Refused under the lock, so a poisoned lock is reported first.
            if (segments.empty()) {
                return library::meeting_not_found(
                    id + " (refusing to replace a transcript with nothing)");
            }
            auto replaced = ORVEL_TRY(library::replace_segments(c, id, segments));
            if (records)
                records->transcript_replaced(id);
            return replaced;
        },
        std::move(done));
}

asio::awaitable<CommandResult> export_meeting_command(core::Call& call) {
    auto id = call.arg<std::string>("id");
    return export_meeting(call.app(), db_of(call), std::move(id));
}

asio::awaitable<CommandResult> list_dictations(core::Call& call) {
    return under_lock(call.app(), db_of(call),
                      [](Connection& c) { return library::list_dictations(c); });
}

// Stores a dictation and writes its export, or with the capture id of the
// recording it came from, answers the row a save of that recording made
// already: one row per recording, whoever saves it and however often a save
// is tried. The recording's record goes only once its row and the row's
// export are on disk; a save that finds the row without its export (one cut
// off between the two) writes it. `export_refused`: the export could not be
// written.
core::Result<std::string> store_dictation(Connection& c, const std::string& text,
                                          const std::string& created_at,
                                          std::optional<std::uint64_t> capture_id,
                                          capture::RecordingRecords* records,
                                          bool& export_refused) {
    if (records) {
        if (auto saved = records->row_of(*capture_id))
            return *saved;
    }
    // The row's id is in the recording's record before the row is stored: a
    // completion after a kill finds it instead of a second.
    std::string id = records ? records->claim_row(*capture_id, 0) : std::string();
    std::optional<library::DictationRow> row;
    if (!id.empty())
        row = ORVEL_TRY(library::find_dictation(c, id));
    if (!row) {
        id = ORVEL_TRY(library::insert_dictation(
            c, text, created_at, id.empty() ? std::nullopt : std::optional<std::string>(id)));
        row = library::DictationRow{id, created_at, text, std::nullopt};
    }
    // An export not marked written is written (again) whole: a save cut off
    // before it was left it out, or part of it.
    if (!row->export_written && !export_dictation(c, *row))
        export_refused = true;
    // Under the library lock, so that no second save of it slips between.
    if (records)
        records->committed(*capture_id, id, 0);
    return id;
}

asio::awaitable<CommandResult> save_dictation_command(core::Call& call) {
    auto text = call.arg<std::string>("text");
    auto capture_id = call.optional_arg<std::uint64_t>("captureId");
    return save_dictation(call.app(), db_of(call), std::move(text), capture_id);
}

asio::awaitable<CommandResult> import_legacy(core::Call& call) {
    auto payload = call.arg<data::import::LegacyPayload>("payload");
    return under_lock(call.app(), db_of(call),
                      [payload](Connection& c) { return data::import::import_legacy(c, payload); });
}

}  // namespace

std::variant<core::Db::Guard, CommandError> lock_db(core::Db& db) {
    auto guard = db.lock();
    if (guard.poisoned()) {
        return command_error("storage_lock",
                             fmt::format("database lock poisoned: {}", core::kPoisonedLockText));
    }
    return guard;
}

CommandError to_command_error(const core::AppError& error) {
    if (const auto* library_error = library::find_library_error(error)) {
        return command_error(std::string(library_error->code()), library_error->to_string());
    }
    return internal_error(error);
}

asio::awaitable<CommandResult> export_meeting(core::App& app, std::shared_ptr<core::Db> db,
                                              std::string meeting_id) {
    auto work = [db = std::move(db), id = std::move(meeting_id)] {
        return export_meeting_now(*db, id);
    };
    return app.runtime().run_blocking(std::move(work));
}

asio::awaitable<void> resync_export(core::App& app, std::shared_ptr<core::Db> db,
                                    std::string meeting_id) {
    auto work = [db = std::move(db), id = std::move(meeting_id)] { resync_now(*db, id); };
    return app.runtime().run_blocking(std::move(work));
}

namespace {

// After a save: the user told when its row's export could not be written,
// else the exports earlier saves could not write are written now.
asio::awaitable<void> exports_after_save(core::App& app, std::shared_ptr<core::Db> db,
                                         bool refused) {
    auto work = [&app, db = std::move(db), refused] {
        if (refused)
            tell_unwritten_exports(app, 1);
        else
            write_lacking_exports(*db);
    };
    co_await app.runtime().run_blocking(std::move(work));
}

}  // namespace

asio::awaitable<void> write_missing_exports(core::App& app, std::shared_ptr<core::Db> db) {
    auto work = [&app, db = std::move(db)] {
        if (const std::size_t unwritten = write_lacking_exports(*db); unwritten > 0)
            tell_unwritten_exports(app, unwritten);
    };
    co_await app.runtime().run_blocking(std::move(work));
}

std::string unwritten_exports_notice(std::size_t count, std::string_view folder) {
    if (count == 1) {
        return fmt::format(
            "A transcript could not be written to {}: it is saved in the Library, and written "
            "there at the next recording or start",
            folder);
    }
    return fmt::format(
        "{} transcripts could not be written to {}: they are saved in the Library, and written "
        "there at the next recording or start",
        count, folder);
}

asio::awaitable<CommandResult> save_meeting_and_export(core::App& app, std::shared_ptr<core::Db> db,
                                                       library::MeetingInput meeting,
                                                       std::optional<std::uint64_t> capture_id) {
    auto records = capture_id ? app.state<capture::RecordingRecords>() : nullptr;
    const auto lines = static_cast<std::int64_t>(meeting.segments.size());
    // The row a save of this recording made already is the answer: one row
    // per recording, whoever saves it and however often a save is tried. Its
    // id is in the recording's record before the row is stored. A save that
    // finds the row stores the lines it lacks (a lost page's save may land
    // before the application's save of the whole meeting). The row's export
    // is brought up to date under the same lock, before the record hears of
    // the row: no other save or completion of it slips between the two and
    // exports it a second time.
    auto refused = std::make_shared<bool>(false);
    auto insert = [meeting = std::move(meeting), capture_id, records, lines,
                   refused](Connection& c) -> core::Result<std::string> {
        std::optional<std::string> chosen = meeting.id;
        std::optional<std::string> saved_before;
        if (records) {
            saved_before = records->row_of(*capture_id);
            chosen = saved_before ? *saved_before
                                  : records->claim_row(*capture_id, lines, meeting.title);
        }
        std::optional<library::MeetingRecord> stored;
        if (records)
            stored = ORVEL_TRY(library::load_meeting(c, *chosen));
        if (stored) {
            const std::size_t appended =
                ORVEL_TRY(library::append_segments(c, *chosen, meeting.segments));
            if (appended > 0 && !resync_locked(c, *chosen))
                *refused = true;
            records->committed(*capture_id, *chosen,
                               static_cast<std::int64_t>(stored->segments.size() + appended));
            return *chosen;
        }
        // A row the user deleted stays deleted (the store refuses its id).
        library::MeetingInput input = meeting;
        input.id = chosen;
        std::string id = ORVEL_TRY(library::insert_meeting(c, input));
        if (!resync_locked(c, id))
            *refused = true;
        if (records)
            records->committed(*capture_id, id, lines);
        return id;
    };
    CommandResult saved = co_await under_lock(app, db, std::move(insert));
    co_await exports_after_save(app, std::move(db), saved.ok() && *refused);
    co_return saved;
}

asio::awaitable<CommandResult> meeting_lines_held(core::App& app, std::shared_ptr<core::Db> db,
                                                  std::string id) {
    auto count = [id](Connection& c) -> core::Result<std::optional<std::int64_t>> {
        auto meeting = ORVEL_TRY(library::load_meeting(c, id));
        if (!meeting)
            return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(static_cast<std::int64_t>(meeting->segments.size()));
    };
    return under_lock(app, std::move(db), std::move(count));
}

asio::awaitable<CommandResult> append_meeting_lines(core::App& app, std::shared_ptr<core::Db> db,
                                                    std::string id,
                                                    std::vector<library::SegmentInput> segments) {
    auto done = fmt::format("meeting {}: {} finishing line(s) appended", id, segments.size());
    const auto lines = static_cast<std::int64_t>(segments.size());
    auto records = app.state<capture::RecordingRecords>();
    // Answers how many of the lines the meeting holds now: one already held
    // (another writer's append of the same finish) counts, as it is stored.
    auto append = [id, segments = std::move(segments), records,
                   lines](Connection& c) -> core::Result<std::int64_t> {
        auto appended = ORVEL_TRY(library::append_segments(c, id, segments));
        if (records)
            records->lines_appended(id, static_cast<std::int64_t>(appended));
        return lines;
    };
    return edit_meeting(app, std::move(db), id, std::move(append), std::move(done));
}

asio::awaitable<CommandResult> write_meeting_outcome(core::App& app, std::shared_ptr<core::Db> db,
                                                     std::string id,
                                                     std::optional<std::string> audio_path,
                                                     double untranscribed_sec) {
    auto write = [id, audio_path = std::move(audio_path),
                  untranscribed_sec](Connection& c) -> core::Result<Json> {
        auto transaction = ORVEL_TRY(sqlite::Transaction::begin(c));
        if (audio_path)
            ORVEL_TRY_VOID(library::set_audio_path(c, id, audio_path));
        if (untranscribed_sec > 0)
            ORVEL_TRY_VOID(library::mark_untranscribed(c, id, untranscribed_sec));
        auto meeting = ORVEL_TRY(library::load_meeting(c, id));
        if (!meeting)
            return library::meeting_not_found(id);
        ORVEL_TRY_VOID(transaction.commit());
        const auto& row = meeting->meeting;
        return Json{{"audioPath", row.audio_path ? Json(*row.audio_path) : Json(nullptr)},
                    {"untranscribedSec", row.untranscribed_sec}};
    };
    // Its files say how far the transcript reaches: written again.
    return edit_meeting(app, std::move(db), std::move(id), std::move(write));
}

asio::awaitable<CommandResult> mark_meeting_untranscribed(core::App& app,
                                                          std::shared_ptr<core::Db> db,
                                                          std::string id, double seconds) {
    // its files say how far the transcript reaches: written again
    auto mark = [id, seconds](Connection& c) {
        return library::mark_untranscribed(c, id, seconds);
    };
    return edit_meeting(app, std::move(db), std::move(id), std::move(mark));
}

asio::awaitable<CommandResult> remove_silent_meeting(core::App& app, std::shared_ptr<core::Db> db,
                                                     std::string id) {
    auto remove = [id = std::move(id)](Connection& c) {
        return library::remove_meeting_without_lines(c, id);
    };
    return under_lock(app, std::move(db), std::move(remove));
}

asio::awaitable<CommandResult> save_dictation(core::App& app, std::shared_ptr<core::Db> db,
                                              std::string text,
                                              std::optional<std::uint64_t> capture_id,
                                              std::optional<std::string> spoken_at) {
    auto records = capture_id ? app.state<capture::RecordingRecords>() : nullptr;
    std::string created_at = spoken_at
                                 ? std::move(*spoken_at)
                                 : core::time_text::utc_rfc3339(std::chrono::system_clock::now());
    auto refused = std::make_shared<bool>(false);
    auto store = [text = std::move(text), created_at = std::move(created_at), capture_id, records,
                  refused](Connection& c) {
        return store_dictation(c, text, created_at, capture_id, records.get(), *refused);
    };
    CommandResult saved = co_await under_lock(app, db, std::move(store));
    co_await exports_after_save(app, std::move(db), saved.ok() && *refused);
    co_return saved;
}

asio::awaitable<void> name_file_speaker(core::App& app, std::shared_ptr<core::Db> db,
                                        std::string meeting_id) {
    auto name = [db, id = meeting_id] {
        auto locked = lock_db(*db);
        if (auto* refused = std::get_if<CommandError>(&locked)) {
            LOG_WARN(kLibraryApiLog, "speaker name for {}: {}", id, refused->message);
            return false;
        }
        // A failure here is dropped: the file's transcript is saved already.
        return library::set_speaker_name(*std::get<core::Db::Guard>(locked), id, 0, "Speaker 1")
            .ok();
    };
    bool named = co_await app.runtime().run_blocking(std::move(name));
    if (named)
        co_await resync_export(app, std::move(db), std::move(meeting_id));
}

void add_library_commands(core::CommandTable& table) {
    table.add_async("library_list_meetings", list_meetings);
    table.add_async("library_get_meeting", get_meeting);
    table.add_async("library_save_meeting", save_meeting);
    table.add_async("library_delete_meeting", delete_meeting);
    table.add_async("library_update_meeting_title", update_meeting_title);
    table.add_async("library_set_meeting_audio_path", set_meeting_audio_path);
    table.add_async("library_set_meeting_polish_asked", set_meeting_polish_asked);
    table.add_async("library_set_speaker_name", set_speaker_name);
    table.add_async("library_add_action_item", add_action_item);
    table.add_async("library_toggle_action_item", toggle_action_item);
    table.add_async("library_update_action_item", update_action_item);
    table.add_async("library_append_meeting_segments", append_meeting_segments);
    table.add_async("library_replace_meeting_segments", replace_meeting_segments);
    table.add_async("library_mark_meeting_untranscribed", mark_meeting_untranscribed_command);
    table.add_async("library_export_meeting", export_meeting_command);
    table.add_async("library_list_dictations", list_dictations);
    table.add_async("library_save_dictation", save_dictation_command);
    table.add_async("library_import_legacy", import_legacy);
}

}  // namespace api::library_api
