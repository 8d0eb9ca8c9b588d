// The durable record of one recording, from its start until the library
// holds all of it: a small JSON file in the scratch folder beside its audio,
// replaced whole (temporary file, flush, rename) at every step before the
// step acts, and for a meeting a second file the live lines are appended to
// as they go out. Whoever dies, the record says what the recording is still
// owed: its audio, a dictation's text, its library row, the lines that row
// does not hold yet.
#pragma once

#include "capture/recording_state.h"
#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// A copy of a recording's audio for the user, noted step by step: its
// destination chosen (a hidden temporary name and the name it is to take in
// the same folder), then its bytes whole under the temporary name.
struct KeepingStep {
    std::filesystem::path source;
    // A meeting's second channel, mixed with `source` into the copy.
    std::optional<std::filesystem::path> mixed_with;
    std::filesystem::path temporary;
    std::filesystem::path destination;
    bool copied = false;
};

// What the user is still owed of a dictation's text that no page took (its
// page was lost as the text was made, or the application made it): its
// words typed where the user types, by the run that made them, or else a
// notice of where its words are.
enum class TextOwed { Nothing, Typing, Notice };

struct RecordingJournal {
    std::filesystem::path file;  // where the record lives (not written into it)
    std::string kind;            // "dictation" or "meeting"
    // Where it stands. A record that names no state it knows (one written
    // before records held it) stands where its stop puts it: recording until
    // it stopped, then with its page.
    RecordState state = RecordState::Recording;
    bool keep_audio = false;
    std::string started_at;  // local time, RFC 3339 with milliseconds
    // The raw recordings, the microphone's first.
    std::vector<std::filesystem::path> raw;
    bool stopped = false;
    // What the stop handed on: the file to transcribe first, then each source's.
    std::vector<std::filesystem::path> audio;
    // When no one file the stop handed on holds all of the audio: the files
    // that together do, one for each source (its normalised file, else its
    // raw recording), to be kept as their mix.
    std::vector<std::filesystem::path> channels;
    // The copy the completion kept for the user, the one the row links; the
    // channels that could not be mixed, each kept whole beside it; and the
    // copy under way.
    std::optional<std::filesystem::path> kept_audio;
    std::vector<std::filesystem::path> kept_beside;
    std::optional<KeepingStep> keeping;
    std::int64_t duration_sec = 0;
    // Whether the stop's speech gate heard speech in any source: a meeting
    // without speech and without a line is removed as silent, unless the
    // user worked on it.
    bool has_speech = true;
    // A dictation's text once transcribed, and what of it no page took.
    std::optional<std::string> text;
    TextOwed text_owed = TextOwed::Nothing;
    // The id of the recording's library row, chosen when it starts: every
    // save of it, this run's or a later start's, stores that row or finds
    // it. How many of the meeting's live lines it holds once a save
    // committed.
    std::optional<std::string> row;
    std::int64_t row_lines = 0;
    // The title a page's save of the meeting gave its row.
    std::optional<std::string> title;
    // The meeting's live transcript has ended; `live_complete` when nothing
    // of its audio was left untranscribed.
    bool live_finished = false;
    bool live_complete = false;
    // Its live transcript never started: no line of it was ever made.
    bool live_never_started = false;
    // The seconds at the meeting's end its live transcript has not reached:
    // while it finishes what the finish still owes, once it ended what it
    // left untranscribed.
    double untranscribed_sec = 0;
    // The user deleted the row: nothing of the recording is stored again.
    bool deleted = false;

    // Held in memory only: the live lines delivered this run (what the lines
    // file may have missed on a full disk), and whether a living page is
    // done with its part (its own finish may still read the scratch audio).
    std::optional<std::vector<core::Json>> held_lines;
    bool page_finished = false;
    // When this copy of the record was taken (stamp_snapshot): once a later
    // copy is on the disk, a write of this one is refused. 0: taken as it is
    // written.
    std::uint64_t snapshot = 0;

    bool is_meeting() const { return kind == "meeting"; }
    // The file of the meeting's live lines.
    std::filesystem::path lines_file() const;
    // Every audio file of the recording, each once: handed-on files, then raw.
    std::vector<std::filesystem::path> audio_files() const;

    core::Json to_json() const;
    static core::Result<RecordingJournal> from_json(const core::Json& value);
};

// The id a record goes by in every run: its file's name.
std::string record_id(const std::filesystem::path& record);
// A fresh record's path in today's scratch folder.
std::filesystem::path new_journal_path();
// Whether a scratch file name is a record (not its lines, room or lock file).
bool is_journal_name(std::string_view file_name);

// Marks `journal` as a copy of the record taken now: a copy written before
// it may be, one taken later written first may not.
void stamp_snapshot(RecordingJournal& journal);

// Replaces the record on disk (0600), unless a copy taken later was written
// already (nothing is written then: the disk holds the newer record). On a
// full disk the room set aside for it, if any, is given up to it.
core::Result<void> write_journal(const RecordingJournal& journal);
// Sets room aside on the disk for the record's later writes, beside it: a
// recording that fills the disk still has its outcome written.
core::Result<void> set_room_aside(const RecordingJournal& journal);
core::Result<RecordingJournal> read_journal(const std::filesystem::path& file);
// Appends one line and flushes it to disk; the first line also flushes the
// folder that now holds the file. A line an earlier append left cut short (a
// full disk) is ended first: only that line is lost. Refused once the record
// was removed (remove_journal): no lines file is made again without it.
core::Result<void> append_journal_line(const RecordingJournal& journal, const core::Json& line);
// The lines appended so far; a line cut short by a kill is left out.
// The meeting's lines: those held in memory, else those in its file.
std::vector<core::Json> journal_lines(const RecordingJournal& journal);
std::vector<core::Json> read_journal_lines(const RecordingJournal& journal);
// The record, its lines file and its room go, its lock (record_lock.h) first
// (the audio is the caller's), flushed in their folder; no copy of it is
// written again in this run.
void remove_journal(const RecordingJournal& journal);
// The scratch audio `audio` goes, then the record: each removal flushed
// before the next.
void remove_recording(const RecordingJournal& journal,
                      const std::vector<std::filesystem::path>& audio);

// The records in the scratch folders now.
std::vector<std::filesystem::path> find_journals();
// What records left in the scratch folders now: the files beside a record
// that is gone (its live lines, its lock, its room set aside), and the
// temporaries of its rewrites a kill cut short.
std::vector<std::filesystem::path> find_stray_record_files();
// Removes those of `files` that no other living process's record holds
// (record_lock.h): a temporary in any case, the others while their record is
// still gone. Files of this run's records are never among those found.
void remove_stray_record_files(const std::vector<std::filesystem::path>& files);

}  // namespace capture
