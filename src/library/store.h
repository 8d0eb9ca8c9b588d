// The library store: every statement that reads or writes meetings, their
// transcript lines, action items and speaker names, and dictations. Each
// operation runs on the connection that its caller has locked for the whole
// call; failures are library errors (library_error.h). Values are always bound
// as parameters.
#pragma once

#include "core/error.h"
#include "core/sqlite.h"
#include "library/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

// Stores a dictation; a blank id or creation time is made here. Gives the id.
core::Result<std::string> insert_dictation(sqlite::Connection& db, std::string_view text,
                                           const std::optional<std::string>& created_at,
                                           const std::optional<std::string>& id);
// Newest first (by the creation time text).
core::Result<std::vector<DictationRow>> list_dictations(sqlite::Connection& db);
// The dictation with this id, if one is stored.
core::Result<std::optional<DictationRow>> find_dictation(sqlite::Connection& db,
                                                         std::string_view id);
// Notes the name its export's text file takes (before it takes it): the
// export counts as not written until it is marked so.
core::Result<void> set_dictation_exported_path(sqlite::Connection& db, std::string_view id,
                                               std::string_view path);

enum class RowKind { Meeting, Dictation };
// The row's export is whole on disk under the name it notes: its text file
// written and flushed there.
core::Result<void> mark_export_written(sqlite::Connection& db, RowKind kind, std::string_view id);
// The rows whose exports are not whole on disk (never written, or cut off
// before they were marked), oldest first.
struct RowsLackingExport {
    std::vector<std::string> meetings;
    std::vector<std::string> dictations;
};
core::Result<RowsLackingExport> rows_lacking_export(sqlite::Connection& db);

// Stores a meeting with its lines and action items in one transaction; an id
// the user deleted is refused as not found.
core::Result<std::string> insert_meeting(sqlite::Connection& db, const MeetingInput& meeting);
// The same rows without a transaction of its own, for a caller that holds one
// around several meetings.
core::Result<std::string> insert_meeting_rows(sqlite::Connection& db, const MeetingInput& meeting);
// Newest first (by the creation time text).
core::Result<std::vector<MeetingRow>> list_meetings(sqlite::Connection& db);
// None when no meeting has the id.
core::Result<std::optional<MeetingRecord>> load_meeting(sqlite::Connection& db,
                                                        std::string_view id);
core::Result<bool> meeting_exists(sqlite::Connection& db, std::string_view id);
// Removes the meeting with its lines, action items and speaker names, and
// notes its id as deleted: no meeting is stored under it again. An unknown id
// removes nothing.
core::Result<void> delete_meeting(sqlite::Connection& db, std::string_view id);
// Whether the user deleted the row with this id.
core::Result<bool> row_deleted(sqlite::Connection& db, std::string_view id);
// Removes a meeting that holds no line (a recording that held no speech),
// not as the user's deletion: its id stays free. Gives false, removing
// nothing, when it holds a line; an unknown id removes nothing.
core::Result<bool> remove_meeting_without_lines(sqlite::Connection& db, std::string_view id);
core::Result<void> update_title(sqlite::Connection& db, std::string_view id,
                                std::string_view title);
// A blank or absent path clears it; otherwise it is stored trimmed.
core::Result<void> set_audio_path(sqlite::Connection& db, std::string_view id,
                                  const std::optional<std::string>& path);
// The meeting's last `seconds` were never transcribed. A figure below the one
// stored keeps the stored one: what is known missing stays known; a polished
// transcript is whole and stays so. Refuses a negative or non-finite figure.
core::Result<void> mark_untranscribed(sqlite::Connection& db, std::string_view id, double seconds);
// The meeting's polish pass was asked for (by the user or the policy), or
// is no longer: a polish that replaces its transcript ends the ask too.
core::Result<void> set_polish_asked(sqlite::Connection& db, std::string_view id, bool asked);
// The meeting's counterpart of set_dictation_exported_path.
core::Result<void> set_exported_path(sqlite::Connection& db, std::string_view id,
                                     std::string_view path);
// A blank name removes the speaker's name.
core::Result<void> set_speaker_name(sqlite::Connection& db, std::string_view meeting_id,
                                    std::int64_t speaker, std::string_view name);

// Adds an open action item; gives its row id.
core::Result<std::int64_t> add_action_item(sqlite::Connection& db, std::string_view meeting_id,
                                           std::string_view text);
// An unknown item id changes nothing.
core::Result<void> set_action_item_done(sqlite::Connection& db, std::int64_t item_id, bool done);
core::Result<void> set_action_item_text(sqlite::Connection& db, std::int64_t item_id,
                                        std::string_view text);
// None when no item has the id.
core::Result<std::optional<std::string>> meeting_of_action_item(sqlite::Connection& db,
                                                                std::int64_t item_id);

// Adds lines after the stored ones, all or none, leaving out each line the
// meeting holds (the same start and speaker); gives how many it added. A
// polished transcript takes none: it holds every word of the audio already,
// in lines a live line no longer matches.
core::Result<std::size_t> append_segments(sqlite::Connection& db, std::string_view meeting_id,
                                          const std::vector<SegmentInput>& segments);
// Replaces every stored line with a transcript of the whole audio (the
// polish pass), all or none; the meeting is polished from then on, no part
// of it untranscribed. Gives how many.
core::Result<std::size_t> replace_segments(sqlite::Connection& db, std::string_view meeting_id,
                                           const std::vector<SegmentInput>& segments);

}  // namespace library
