// The library commands: thin adapters from the front end's JSON to the library
// store, its export and the legacy import. Each command takes the library lock
// for its store work only and releases it before any export or re-sync, which
// take it again by themselves. Store and file work runs on the blocking pool.
#pragma once

#include "core/command_error.h"
#include "core/db.h"
#include "core/dispatch.h"
#include "library/records.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace api::library_api {

// The library lock for one command's store work. A poisoned lock gives the
// command error "storage_lock" instead and stays poisoned.
std::variant<core::Db::Guard, CommandError> lock_db(core::Db& db);

// A library error as the command error with its own code; any other error as
// "internal_error".
CommandError to_command_error(const core::AppError& error);

// Exports a meeting to a new text file (and its Markdown copy); answers the
// text file's path.
asio::awaitable<core::CommandResult> export_meeting(core::App& app, std::shared_ptr<core::Db> db,
                                                    std::string meeting_id);

// Brings a meeting's exported files up to date after an edit. Problems are only
// logged.
asio::awaitable<void> resync_export(core::App& app, std::shared_ptr<core::Db> db,
                                    std::string meeting_id);

// Stores a meeting and exports it; answers the meeting id. Only the store's
// failure is answered; the export's is logged. With the capture id of the
// recording it holds, the row is the one its record names: one that is
// stored already gets the lines it lacks and is answered, one the user
// deleted answers "meeting_not_found"; a new row links the audio the stop
// kept.
asio::awaitable<core::CommandResult> save_meeting_and_export(
    core::App& app, std::shared_ptr<core::Db> db, library::MeetingInput meeting,
    std::optional<std::uint64_t> capture_id = std::nullopt);

// Appends finishing lines to a meeting, leaving out those it holds, and
// re-syncs its export; answers how many of them it holds.
asio::awaitable<core::CommandResult> append_meeting_lines(
    core::App& app, std::shared_ptr<core::Db> db, std::string id,
    std::vector<library::SegmentInput> segments);

// A recording's outcome on its meeting row, in one transaction: the kept
// audio linked (when given), the row marked cut short by
// `untranscribed_sec` (the larger figure stays). Answers what the row says
// now, {audioPath, untranscribedSec}; "meeting_not_found" when there is no
// such meeting.
asio::awaitable<core::CommandResult> write_meeting_outcome(core::App& app,
                                                           std::shared_ptr<core::Db> db,
                                                           std::string id,
                                                           std::optional<std::string> audio_path,
                                                           double untranscribed_sec);

// The meeting's last `seconds` were never transcribed; a smaller figure than
// the one stored changes nothing. Its export is written again.
asio::awaitable<core::CommandResult> mark_meeting_untranscribed(core::App& app,
                                                                std::shared_ptr<core::Db> db,
                                                                std::string id, double seconds);

// Removes the meeting `id` of a recording whose audio held no speech, when
// it holds no line; not the user's deletion (its recording is not told of
// it, its id stays free). Answers whether no such row is left.
asio::awaitable<core::CommandResult> remove_silent_meeting(core::App& app,
                                                           std::shared_ptr<core::Db> db,
                                                           std::string id);

// Stores a dictation (one row per capture id, the id its record names) and
// exports it; answers its id. It is dated `spoken_at` (RFC 3339 in UTC),
// else now. The export is on disk before the recording's record goes, and a
// row stored without one (a save cut off) gets it here.
asio::awaitable<core::CommandResult> save_dictation(
    core::App& app, std::shared_ptr<core::Db> db, std::string text,
    std::optional<std::uint64_t> capture_id, std::optional<std::string> spoken_at = std::nullopt);

// Writes the export of every row that lacks one (a save that could not write
// it, or was cut off as it did: its text file may be cut short), each row
// under the lock on its own, stopping at the first that cannot be written;
// the user is told how many are still not written. A save whose own export is
// written does the same for the rows that lack one; a save whose export could
// not be written tells the user.
asio::awaitable<void> write_missing_exports(core::App& app, std::shared_ptr<core::Db> db);

// The notice of `count` rows whose exports could not be written to `folder`.
std::string unwritten_exports_notice(std::size_t count, std::string_view folder);

// How many lines the meeting `id` holds; null when there is no such meeting.
asio::awaitable<core::CommandResult> meeting_lines_held(core::App& app,
                                                        std::shared_ptr<core::Db> db,
                                                        std::string id);

// Names speaker 0 of a just transcribed file "Speaker 1" and re-syncs its
// export. Never fails its caller.
asio::awaitable<void> name_file_speaker(core::App& app, std::shared_ptr<core::Db> db,
                                        std::string meeting_id);

void add_library_commands(core::CommandTable& table);

}  // namespace api::library_api
