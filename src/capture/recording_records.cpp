#include "capture/recording_records.h"

#include "capture/record_lock.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/uuid.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <utility>

namespace capture {

namespace {

constexpr const char* kRecordsLog = "halvorn::capture";
// Earlier runs' records go by ids no capture of this run takes.
constexpr std::uint64_t kEarlierIds = std::uint64_t{1} << 62;

}  // namespace

std::string kept_dictations_notice_at(std::size_t count, std::string_view where) {
    if (count == 1)
        return fmt::format(
            "A dictation was interrupted before its words were transcribed: its recording is {}",
            where);
    return fmt::format(
        "{} dictations were interrupted before their words were transcribed: their recordings "
        "are {}",
        count, where);
}

std::string kept_dictations_notice(std::size_t count) {
    return kept_dictations_notice_at(count, "in Recordings");
}

std::string saved_dictations_notice(std::size_t count) {
    if (count == 1)
        return "A dictation was interrupted: its words are saved in the Library";
    return fmt::format("{} dictations were interrupted: their words are saved in the Library",
                       count);
}

template <typename Step>
bool RecordingRecords::change(std::uint64_t capture_id, Step step) {
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end() || !step(open->second))
            return true;
    }
    // Written before what it says is acted on: the settling (a handover
    // acts on the record as it stands on disk).
    const bool written = write(capture_id);
    After after;
    {
        std::lock_guard lock(mutex_);
        settle_locked(capture_id, after);
    }
    run(std::move(after));
    return written;
}

RecordingRecords::RecordingRecords(Completer completer) : completer_(std::move(completer)) {}

void RecordingRecords::set_completer(Completer completer) {
    std::lock_guard lock(mutex_);
    completer_ = std::move(completer);
}

void RecordingRecords::set_settled_listener(SettledListener listener) {
    std::lock_guard lock(mutex_);
    settled_listener_ = std::move(listener);
}

std::uint64_t RecordingRecords::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool RecordingRecords::move(std::uint64_t capture_id, Open& open, RecordEvent event) {
    auto next = next_state(open.journal.state, event);
    if (!next) {
        LOG_INFO(kRecordsLog, "capture {}: a {} {} is not moved by \"{}\": it stays so", capture_id,
                 open.journal.kind, state_name(open.journal.state), event_name(event));
        return false;
    }
    open.journal.state = *next;
    return true;
}

bool RecordingRecords::write(std::uint64_t capture_id) {
    std::lock_guard writing(write_mutex_);
    RecordingJournal journal;
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        // The completer writes the record it completes.
        if (open == open_.end() || open->second.journal.state == RecordState::Completing)
            return true;
        journal = open->second.journal;
        journal.held_lines.reset();
        // Taken under the lock, in the order of the record's changes: a
        // handover may follow at once, and the completer's notes then
        // outrank this copy however slowly it is flushed.
        stamp_snapshot(journal);
    }
    auto written = write_journal(journal);
    if (!written)
        LOG_ERROR(kRecordsLog, "capture {}: {} (the record is held in memory)", capture_id,
                  written.error().chain());
    // Settled while it was written: it goes again.
    std::lock_guard lock(mutex_);
    if (open_.find(capture_id) == open_.end())
        remove_journal(journal);
    return static_cast<bool>(written);
}

void RecordingRecords::started(std::uint64_t capture_id, bool is_meeting, bool keep_audio,
                               std::vector<std::filesystem::path> raw) {
    Open open;
    open.journal.file = new_journal_path();
    open.journal.kind = is_meeting ? "meeting" : "dictation";
    open.journal.keep_audio = keep_audio;
    open.journal.started_at =
        core::time_text::local_rfc3339_millis(std::chrono::system_clock::now());
    open.journal.raw = std::move(raw);
    // The row is named in the first write: a later write a full disk refuses
    // leaves the next start the row to find.
    open.journal.row = core::uuid_v4();
    if (is_meeting)
        open.journal.held_lines.emplace();
    // Held before it is written: no other process completes it meanwhile.
    if (auto held = hold_record(open.journal.file); !held || !*held)
        LOG_ERROR(kRecordsLog, "capture {}: its record is not held against other processes ({})",
                  capture_id, held ? "another holds it" : held.error().chain());
    if (auto written = write_journal(open.journal); !written)
        LOG_ERROR(kRecordsLog, "capture {}: {} (the record is held in memory)", capture_id,
                  written.error().chain());
    else if (auto room = set_room_aside(open.journal); !room)
        LOG_WARN(kRecordsLog, "capture {}: {}", capture_id, room.error().chain());
    std::lock_guard lock(mutex_);
    open_[capture_id] = std::move(open);
}

bool RecordingRecords::stopped(std::uint64_t capture_id, Stopped stop, std::uint64_t asked_in) {
    return change(capture_id, [&](Open& open) {
        RecordingJournal& journal = open.journal;
        journal.stopped = true;
        journal.audio = std::move(stop.files);
        journal.channels = std::move(stop.channels);
        journal.duration_sec = stop.duration_sec;
        journal.has_speech = stop.failed || stop.has_speech;
        if (!journal.is_meeting() && !stop.failed && !stop.has_speech)
            move(capture_id, open, RecordEvent::Discarded);
        // No live session ran at the stop and none made a line: none will.
        if (journal.is_meeting() && !stop.live_session && !journal.live_finished &&
            open.lines_delivered == 0) {
            LOG_WARN(kRecordsLog, "capture {}: a meeting stopped with no live transcript",
                     capture_id);
            never_started(open);
        }
        // A released one settles with its files gone (see settle_locked).
        if (open.journal.state == RecordState::Recording)
            move(capture_id, open, RecordEvent::Stopped);
        // Stopped by a page lost since, unless the page loaded since took it
        // over: that one finishes it.
        if (asked_in != generation_ && open.adopted_in != generation_) {
            LOG_WARN(kRecordsLog, "capture {} stopped after the page that stopped it was lost",
                     capture_id);
            open.page_drives = false;
        }
        // A dictation whose stop failed has no file a page could transcribe:
        // its raw audio is the user's only copy.
        if (!journal.is_meeting() && stop.failed)
            open.page_drives = false;
        return true;
    });
}

void RecordingRecords::transcribing(std::uint64_t capture_id) {
    change(capture_id, [capture_id](Open& open) {
        return move(capture_id, open, RecordEvent::TranscriptionBegan);
    });
}

void RecordingRecords::transcribed(std::uint64_t capture_id, std::string text) {
    change(capture_id, [&](Open& open) {
        move(capture_id, open, RecordEvent::TranscriptionEnded);
        if (open.journal.state == RecordState::Released || open.row_committed)
            return false;
        open.journal.text = std::move(text);
        // The page that asked for it was lost as it was made: no page takes
        // it, the application types it.
        if (!open.page_drives)
            open.journal.text_owed = TextOwed::Typing;
        return true;
    });
}

void RecordingRecords::transcription_failed(std::uint64_t capture_id) {
    change(capture_id, [capture_id](Open& open) {
        move(capture_id, open, RecordEvent::TranscriptionEnded);
        // No text will come from the page: the application makes it, or
        // keeps its audio for the user.
        open.page_drives = false;
        return true;
    });
}

void RecordingRecords::line_delivered(std::uint64_t capture_id, const core::Json& line) {
    RecordingJournal journal;
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end()) {
            LOG_WARN(kRecordsLog, "capture {}: a line came after its record went: it is not kept",
                     capture_id);
            return;
        }
        ++open->second.lines_delivered;
        // Held here too: a line the disk refuses still reaches the row.
        if (open->second.journal.held_lines)
            open->second.journal.held_lines->push_back(line);
        journal.file = open->second.journal.file;
    }
    // Flushed outside the lock, which the main thread takes at each start:
    // the live session delivers its lines one at a time, in order.
    if (auto appended = append_journal_line(journal, line); !appended)
        LOG_ERROR(kRecordsLog, "{}", appended.error().chain());
}

void RecordingRecords::live_owing(std::uint64_t capture_id, double owed_secs) {
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end() || open->second.journal.live_finished)
            return;
        RecordingJournal& journal = open->second.journal;
        if (journal.untranscribed_sec == owed_secs)
            return;
        journal.untranscribed_sec = owed_secs;
    }
    write(capture_id);
}

void RecordingRecords::live_finished(std::uint64_t capture_id, bool complete,
                                     double untranscribed_secs) {
    change(capture_id, [complete, untranscribed_secs](Open& open) {
        open.journal.live_finished = true;
        // A polished transcript holds the whole audio, whatever the live one left.
        if (open.polished)
            return true;
        open.journal.live_complete = complete;
        open.journal.untranscribed_sec = complete ? 0.0 : untranscribed_secs;
        return true;
    });
}

void RecordingRecords::never_started(Open& open) {
    open.journal.live_finished = true;
    open.journal.live_complete = false;
    open.journal.live_never_started = true;
    open.page_drives = false;
}

void RecordingRecords::live_never_started(std::uint64_t capture_id) {
    change(capture_id, [](Open& open) {
        never_started(open);
        return true;
    });
}

std::string RecordingRecords::claim_row(std::uint64_t capture_id, std::int64_t lines,
                                        std::optional<std::string> title) {
    std::lock_guard lock(mutex_);
    auto open = open_.find(capture_id);
    if (open == open_.end())
        return core::uuid_v4();
    RecordingJournal& journal = open->second.journal;
    if (!journal.row)
        journal.row = core::uuid_v4();
    journal.row_lines = lines;
    if (title)
        journal.title = std::move(title);
    return *journal.row;
}

void RecordingRecords::committed(std::uint64_t capture_id, std::string row, std::int64_t lines) {
    {
        std::lock_guard lock(mutex_);
        rows_[capture_id] = row;
    }
    change(capture_id, [&](Open& open) {
        open.row_committed = true;
        open.journal.row = std::move(row);
        open.journal.row_lines = lines;
        return true;
    });
}

void RecordingRecords::lines_appended(const std::string& row, std::int64_t lines) {
    After after;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, open] : open_) {
            if (!open.row_committed || open.journal.row != row)
                continue;
            open.journal.row_lines += lines;
            settle_locked(id, after);
            break;
        }
    }
    run(std::move(after));
}

void RecordingRecords::transcript_replaced(const std::string& row) {
    std::optional<std::uint64_t> changed;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, open] : open_) {
            if (open.journal.row == row) {
                changed = id;
                break;
            }
        }
    }
    if (!changed)
        return;
    change(*changed, [](Open& open) {
        open.polished = true;
        open.journal.live_complete = true;
        open.journal.untranscribed_sec = 0;
        return true;
    });
}

void RecordingRecords::row_deleted(const std::string& row) {
    std::optional<std::uint64_t> id;
    {
        std::lock_guard lock(mutex_);
        for (auto& [capture_id, open] : open_) {
            if (open.journal.row == row) {
                id = capture_id;
                break;
            }
        }
    }
    if (!id)
        return;
    change(*id, [](Open& open) {
        open.journal.deleted = true;
        open.page_drives = false;
        return true;
    });
}

std::optional<std::string> RecordingRecords::row_of(std::uint64_t capture_id) const {
    std::lock_guard lock(mutex_);
    if (auto row = rows_.find(capture_id); row != rows_.end())
        return row->second;
    return std::nullopt;
}

void RecordingRecords::released(std::uint64_t capture_id) {
    After after;
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end() || open->second.journal.is_meeting() ||
            !move(capture_id, open->second, RecordEvent::Discarded))
            return;
        if (open->second.journal.state == RecordState::Settled)
            release_locked(open, after);
    }
    // Before its stop ends the recorders still write: it waits as released,
    // and its files go then.
    if (after.removed.empty())
        write(capture_id);
    run(std::move(after));
}

void RecordingRecords::completed(std::uint64_t capture_id, const Settlement& settlement) {
    After after;
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end() || !move(capture_id, open->second, RecordEvent::Completed))
            return;
        after.removed.push_back({capture_id, open->second.journal, {}});
        after.settled.push_back(settlement);
    }
    run(std::move(after));
}

void RecordingRecords::completed(std::uint64_t capture_id) {
    Settlement settlement;
    settlement.capture_id = capture_id;
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end())
            return;
        settlement.is_meeting = open->second.journal.is_meeting();
    }
    completed(capture_id, settlement);
}

std::optional<std::uint64_t> RecordingRecords::took_earlier(RecordingJournal& journal) {
    After after;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = kEarlierIds + ++earlier_ids_;
        Open open;
        open.journal = journal;
        open.page_drives = false;
        move(id, open, RecordEvent::EarlierRunEnded);
        journal.state = open.journal.state;
        if (journal.state == RecordState::Settled)
            after.removed.push_back({id, journal, journal.audio_files()});
        open_[id] = std::move(open);
    }
    if (after.removed.empty())
        return id;
    run(std::move(after));
    return std::nullopt;
}

void RecordingRecords::adopted(std::uint64_t capture_id) {
    std::lock_guard lock(mutex_);
    if (auto open = open_.find(capture_id);
        open != open_.end() && open->second.journal.state != RecordState::Completing) {
        open->second.page_drives = true;
        open->second.adopted_in = generation_;
    }
}

void RecordingRecords::page_lost(const Elsewhere& elsewhere) {
    After after;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        std::vector<std::uint64_t> ids;
        for (auto& [id, open] : open_) {
            open.page_drives = false;
            // The table keeps one transcribing where it stands: it waits for
            // its text, then goes to the application (settle_locked).
            if (open.journal.state == RecordState::Transcribing)
                move(id, open, RecordEvent::HandedToApplication);
            ids.push_back(id);
        }
        for (auto id : ids)
            settle_locked(id, after);
    }
    if (!elsewhere) {
        run(std::move(after));
        return;
    }
    elsewhere([this, after = std::move(after)]() mutable { run(std::move(after)); });
}

std::size_t RecordingRecords::open_count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

void RecordingRecords::release_locked(std::map<std::uint64_t, Open>::iterator open, After& after) {
    const RecordingJournal& journal = open->second.journal;
    after.removed.push_back({open->first, journal, journal.audio_files()});
    Settlement settlement;
    settlement.capture_id = open->first;
    settlement.is_meeting = journal.is_meeting();
    if (open->second.row_committed)
        settlement.row = journal.row;
    after.settled.push_back(std::move(settlement));
}

void RecordingRecords::settle_locked(std::uint64_t capture_id, After& after) {
    auto open = open_.find(capture_id);
    if (open == open_.end())
        return;
    Open& entry = open->second;
    const RecordingJournal& journal = entry.journal;
    if (entry.journal.state == RecordState::Released && journal.stopped) {
        if (move(capture_id, entry, RecordEvent::Stopped))
            release_locked(open, after);
        return;
    }
    if (entry.journal.state != RecordState::PageFinishes)
        return;
    if (!journal.is_meeting()) {
        // Its page saved its text: the dictation is whole in the library.
        if (entry.row_committed) {
            move(capture_id, entry, RecordEvent::Completed);
            release_locked(open, after);
            return;
        }
        if (!entry.page_drives && move(capture_id, entry, RecordEvent::HandedToApplication))
            after.handover.emplace_back(capture_id, journal);
        return;
    }
    // A meeting's page is done with its part once its row holds every line
    // the live transcript delivered (a page has none to store when it
    // delivered none); the rest of its outcome (the row of a meeting without
    // lines, the audio and its link, the cut-short mark, its removal when it
    // held no speech) is the application's to write.
    const bool page_done =
        journal.live_finished &&
        (entry.lines_delivered == 0 ||
         (entry.row_committed && (entry.polished || journal.row_lines >= entry.lines_delivered)));
    const bool owed = journal.deleted || (!entry.page_drives && journal.live_finished);
    if (!page_done && !owed)
        return;
    if (!move(capture_id, entry, RecordEvent::HandedToApplication))
        return;
    RecordingJournal handed = journal;
    handed.page_finished = entry.page_drives;
    after.handover.emplace_back(capture_id, std::move(handed));
}

void RecordingRecords::run(After after) {
    Completer completer;
    SettledListener listener;
    {
        std::lock_guard lock(mutex_);
        completer = completer_;
        listener = settled_listener_;
    }
    // Off the lock, which the main thread takes: the removals wait on the
    // disk. A record stays open until its files are gone, and no write of it
    // comes between.
    for (const auto& gone : after.removed) {
        std::lock_guard writing(write_mutex_);
        remove_recording(gone.journal, gone.audio);
        std::lock_guard lock(mutex_);
        open_.erase(gone.capture_id);
    }
    after.removed.clear();
    for (auto& settlement : after.settled) {
        if (listener)
            listener(settlement);
    }
    after.settled.clear();
    for (auto& [id, journal] : after.handover) {
        // Its record says it is the application's before the completer acts.
        // Not in turn with the registry's writes: no write of it follows its
        // handover, and one still flushing is older and refused.
        if (auto written = write_journal(journal); !written)
            LOG_ERROR(kRecordsLog, "capture {}: {} (the record is held in memory)", id,
                      written.error().chain());
        if (completer)
            completer(id, std::move(journal));
        else
            LOG_WARN(kRecordsLog, "capture {}: nothing completes it now; the next start will", id);
    }
    after.handover.clear();
}

}  // namespace capture
