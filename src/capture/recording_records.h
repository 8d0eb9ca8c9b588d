// Every recording of this run from its start until the library holds all of
// it, each with its durable record (recording_journal.h) written before each
// step acts. The page that drives a recording's finish may be lost (its web
// process ended or it loaded again): what the page was left to do is then
// handed to the completer, which saves what no page saved and keeps audio no
// text was made of. What the user discarded (a cancelled, silent or empty
// dictation) is released at once: its audio and record go.
//
// A page is known by its generation: the count of pages lost so far. A stop
// asked by a page that is lost before the stop ends is completed at once.
//
// The application alone writes a recording's outcome after its stop: once a
// living page is done with its part (a meeting's row holds every line its
// live transcript delivered), the completer still links the audio, keeps
// what no line holds and marks the row cut short. Where a record stands is
// its RecordState (recording_state.h). Records are written outside the
// registry's lock, which the main thread takes: no one waits on a disk flush
// there. A record that cannot be written (a full disk) is held here.
#pragma once

#include "capture/recording_journal.h"
#include "capture/recording_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

class RecordingRecords {
  public:
    // Takes a recording whose outcome the application is to complete (no
    // page finishes it, or its living page is done with its part), with its
    // record as it stands; it calls `completed` once it is done with it, and
    // until then nothing hands the recording over again. Runs on the
    // caller's thread, never under this registry's lock.
    using Completer = std::function<void(std::uint64_t capture_id, RecordingJournal journal)>;

    // What a settled recording came to, as the page hears of it: its row
    // (none when nothing was stored), the audio linked or kept, the seconds
    // at its end never transcribed, whether the user deleted its row, and
    // whether the application removed it because its audio held no speech
    // and no line was made of it.
    struct Settlement {
        std::uint64_t capture_id = 0;
        bool is_meeting = false;
        std::optional<std::string> row;
        std::optional<std::filesystem::path> audio;
        double untranscribed_sec = 0;
        bool deleted = false;
        bool silent = false;
    };
    using SettledListener = std::function<void(const Settlement&)>;

    RecordingRecords() = default;
    explicit RecordingRecords(Completer completer);
    void set_completer(Completer completer);
    void set_settled_listener(SettledListener listener);

    // The page generation now.
    std::uint64_t generation() const;

    // A capture started with these raw recordings.
    void started(std::uint64_t capture_id, bool is_meeting, bool keep_audio,
                 std::vector<std::filesystem::path> raw);
    // Its stop, asked by the page of `asked_in` (a generation), handed on
    // these files (the one to transcribe first; none when it failed) and,
    // when no one of them holds all of its audio, the files that together
    // do (each source's, to be kept as their mix). A dictation without speech
    // is released: no text follows. A meeting that had no live session at its
    // stop, and no line, never gets one: the application completes it (as
    // live_never_started). False when its record could not be written to
    // the disk (it is held here): the stop then keeps its raw recordings,
    // which the record on the disk still names.
    struct Stopped {
        std::vector<std::filesystem::path> files;
        std::vector<std::filesystem::path> channels;
        std::int64_t duration_sec = 0;
        bool has_speech = true;
        bool failed = false;
        bool live_session = true;
    };
    bool stopped(std::uint64_t capture_id, Stopped stop, std::uint64_t asked_in);

    // A dictation's transcription begins, ends with its text, or fails. A
    // text that comes once the page that asked for it was lost (and none
    // took it over) is owed to the user: typed by the completer, or told.
    void transcribing(std::uint64_t capture_id);
    void transcribed(std::uint64_t capture_id, std::string text);
    void transcription_failed(std::uint64_t capture_id);

    // A meeting's live line went out to the page. Called for one session's
    // lines one at a time, in order (its line list's lock is held).
    void line_delivered(std::uint64_t capture_id, const core::Json& line);
    // A meeting's live finish still owes `owed_secs` of its end: what a quit
    // or kill now would leave untranscribed.
    void live_owing(std::uint64_t capture_id, double owed_secs);
    // A meeting's live transcript ended; `complete` when nothing was left
    // untranscribed, else its last `untranscribed_secs` were not transcribed.
    void live_finished(std::uint64_t capture_id, bool complete, double untranscribed_secs);
    // A meeting's live transcript could not start: no page will hold a line
    // of it. The application completes it once it stopped (its whole audio
    // kept and linked to its row) and tells the user why.
    void live_never_started(std::uint64_t capture_id);

    // The id the recording's library row is to have, written into its
    // record before the row is stored (`lines`: the live lines it will
    // hold): whoever completes the record later finds that row, if it was
    // stored, instead of storing a second; a meeting's `title` goes with it,
    // for a row the application stores in the page's place. A fresh id when
    // the recording has no open record.
    std::string claim_row(std::uint64_t capture_id, std::int64_t lines,
                          std::optional<std::string> title = std::nullopt);
    // The library row of the recording committed, holding `lines` live lines.
    void committed(std::uint64_t capture_id, std::string row, std::int64_t lines);
    // Lines were appended to a meeting's row.
    void lines_appended(const std::string& row, std::int64_t lines);
    // A meeting's row got a whole transcript of its audio (its polish pass):
    // no part of it is left untranscribed, and its page owes it no line.
    void transcript_replaced(const std::string& row);
    // The user deleted the row: its recording is never stored again.
    void row_deleted(const std::string& row);
    // The row a save carrying this capture id made, if any.
    std::optional<std::string> row_of(std::uint64_t capture_id) const;

    // The page is done with a dictation that gets no row: its audio and
    // record go. Unknown ids are ignored.
    void released(std::uint64_t capture_id);
    // The completer is done with a recording: it dealt with its files; its
    // record goes (again, should a late step have written it since), and
    // the page hears what it came to.
    void completed(std::uint64_t capture_id, const Settlement& settlement);
    void completed(std::uint64_t capture_id);

    // Takes a record an earlier run left, to be completed now (`journal`
    // then stands where the completion has it); gives the id it goes by in
    // this run. None for a dictation the user discarded before its stop
    // ended: its files and record go here, and nothing is told. Waits on
    // the disk then.
    std::optional<std::uint64_t> took_earlier(RecordingJournal& journal);

    // A page took the recording over: it drives the finish again.
    void adopted(std::uint64_t capture_id);
    // Runs a piece of work somewhere else (a thread pool).
    using Elsewhere = std::function<void(std::function<void()>)>;
    // The page was lost: its generation ends before this returns; what it
    // was left to finish goes to the completer, and what it released goes
    // from the disk, on `elsewhere` when one is given (the caller's thread
    // never waits on the disk), else here.
    void page_lost(const Elsewhere& elsewhere = {});

    // Open records, for tests and the quit.
    std::size_t open_count() const;

  private:
    struct Open {
        // Its record, where it stands (its state) included.
        RecordingJournal journal;
        std::int64_t lines_delivered = 0;
        // Whether a page drives its finish, and the page generation that
        // last took it over, if one did.
        bool page_drives = true;
        std::optional<std::uint64_t> adopted_in;
        bool row_committed = false;
        // Its row holds a transcript of its whole audio (the polish pass):
        // no live line is owed to it.
        bool polished = false;
    };
    // A settled recording whose record goes, with the audio that goes first.
    struct Gone {
        std::uint64_t capture_id = 0;
        RecordingJournal journal;
        std::vector<std::filesystem::path> audio;
    };
    // What is done once the lock is let go: settled recordings removed,
    // recordings handed to the completer, settlements told (once their
    // records are gone).
    struct After {
        std::vector<Gone> removed;
        std::vector<std::pair<std::uint64_t, RecordingJournal>> handover;
        std::vector<Settlement> settled;
    };

    // Applies `step` to the open record of `capture_id` under the lock (a
    // step that gives false ends there; one that gives true has its record
    // written), settles it, and does what is then due. False when the
    // record could not be written.
    template <typename Step>
    bool change(std::uint64_t capture_id, Step step);
    // Moves the record of `capture_id` on by `event`, as the state table
    // says; false (logged, the state as it was) when the event means nothing
    // where it stands. Under the lock.
    static bool move(std::uint64_t capture_id, Open& open, RecordEvent event);
    // No live transcript of the meeting will make a line: the application
    // completes it once it stopped. Under the lock.
    static void never_started(Open& open);
    // Writes the record as it stands now, outside the lock; a failure is
    // logged and the record held here (the step still acts: the record is
    // the backstop, not the recording). False when the disk refused it.
    bool write(std::uint64_t capture_id);
    // Settles the recording: its audio and record go once the lock is let
    // go, and it leaves the open ones then.
    void release_locked(std::map<std::uint64_t, Open>::iterator open, After& after);
    // Hands the recording to the completer when it is owed, or settles it
    // when the page made its outcome whole; under the lock.
    void settle_locked(std::uint64_t capture_id, After& after);
    void run(After after);

    mutable std::mutex mutex_;
    // Held while a record is written: one write at a time, each of the
    // record as it stands then.
    std::mutex write_mutex_;
    std::uint64_t generation_ = 0;
    std::uint64_t earlier_ids_ = 0;
    std::map<std::uint64_t, Open> open_;
    // The rows of this run's recordings, kept after their records go: a
    // late save of one (a retry whose page was lost) finds its row.
    std::map<std::uint64_t, std::string> rows_;
    Completer completer_;
    SettledListener settled_listener_;
};

// "A dictation was interrupted before its words were transcribed: its
// recording is in Recordings", or the same for several; `where` in place of
// "in Recordings" where the audio went elsewhere.
std::string kept_dictations_notice_at(std::size_t count, std::string_view where);
std::string kept_dictations_notice(std::size_t count);
// "A dictation was interrupted: its words are saved in the Library", or the
// same for several.
std::string saved_dictations_notice(std::size_t count);

}  // namespace capture
