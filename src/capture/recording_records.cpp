#include "capture/recording_records.h"

#include "core/log.h"
#include "core/time_text.h"
#include "core/uuid.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace capture {

namespace {

constexpr const char* kRecordsLog = "halvorn::capture";

void remove_audio(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

}  // namespace

std::string kept_dictations_notice(std::size_t count) {
    if (count == 1)
        return "A dictation was interrupted: its recording is in Recordings";
    return fmt::format("{} dictations were interrupted: their recordings are in Recordings", count);
}

template <typename Step>
void RecordingRecords::change(std::uint64_t capture_id, Step step) {
    Handover handover;
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end() || !step(open->second))
            return;
        settle_locked(capture_id, handover);
    }
    hand_over(std::move(handover));
}

RecordingRecords::RecordingRecords(Completer completer) : completer_(std::move(completer)) {}

void RecordingRecords::set_completer(Completer completer) {
    std::lock_guard lock(mutex_);
    completer_ = std::move(completer);
}

std::uint64_t RecordingRecords::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void RecordingRecords::write(const RecordingJournal& journal) {
    if (auto written = write_journal(journal); !written)
        LOG_ERROR(kRecordsLog, "{}", written.error().chain());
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
    write(open.journal);
    std::lock_guard lock(mutex_);
    open_[capture_id] = std::move(open);
}

void RecordingRecords::stopped(std::uint64_t capture_id, Stopped stop, std::uint64_t asked_in) {
    change(capture_id, [&](Open& open) {
        RecordingJournal& journal = open.journal;
        journal.stopped = true;
        journal.audio = std::move(stop.files);
        journal.kept_audio = std::move(stop.kept);
        journal.duration_sec = stop.duration_sec;
        if (!journal.is_meeting() && !stop.failed && !stop.has_speech)
            open.released = true;
        // Stopped by a page lost since, unless the page loaded since took it
        // over: that one finishes it.
        if (asked_in != generation_ && open.adopted_in != generation_) {
            LOG_WARN(kRecordsLog, "capture {} stopped after the page that stopped it was lost",
                     capture_id);
            open.page_gone = true;
        }
        // A dictation whose stop failed has no file a page could transcribe:
        // its raw audio is the user's only copy.
        if (!journal.is_meeting() && stop.failed)
            open.page_gone = true;
        if (!open.released)
            write(journal);
        return true;
    });
}

void RecordingRecords::transcribing(std::uint64_t capture_id) {
    std::lock_guard lock(mutex_);
    if (auto open = open_.find(capture_id); open != open_.end())
        open->second.transcribing = true;
}

void RecordingRecords::transcribed(std::uint64_t capture_id, std::string text) {
    change(capture_id, [&](Open& open) {
        open.transcribing = false;
        if (open.released || open.row_committed)
            return false;
        open.journal.text = std::move(text);
        write(open.journal);
        return true;
    });
}

void RecordingRecords::transcription_failed(std::uint64_t capture_id) {
    change(capture_id, [](Open& open) {
        open.transcribing = false;
        // No text will come: its audio is kept for the user.
        open.page_gone = true;
        return true;
    });
}

void RecordingRecords::line_delivered(std::uint64_t capture_id, const core::Json& line) {
    RecordingJournal journal;
    {
        std::lock_guard lock(mutex_);
        auto open = open_.find(capture_id);
        if (open == open_.end())
            return;
        ++open->second.lines_delivered;
        journal.file = open->second.journal.file;
    }
    // Flushed outside the lock, which the main thread takes at each start:
    // the live session delivers its lines one at a time, in order.
    if (auto appended = append_journal_line(journal, line); !appended)
        LOG_ERROR(kRecordsLog, "{}", appended.error().chain());
}

void RecordingRecords::live_owing(std::uint64_t capture_id, double owed_secs) {
    std::lock_guard lock(mutex_);
    auto open = open_.find(capture_id);
    if (open == open_.end() || open->second.journal.live_finished)
        return;
    RecordingJournal& journal = open->second.journal;
    if (journal.untranscribed_sec == owed_secs)
        return;
    journal.untranscribed_sec = owed_secs;
    write(journal);
}

void RecordingRecords::live_finished(std::uint64_t capture_id, bool complete,
                                     double untranscribed_secs) {
    change(capture_id, [complete, untranscribed_secs](Open& open) {
        open.journal.live_finished = true;
        open.journal.live_complete = complete;
        open.journal.untranscribed_sec = complete ? 0.0 : untranscribed_secs;
        write(open.journal);
        return true;
    });
}

std::string RecordingRecords::claim_row(std::uint64_t capture_id, std::int64_t lines) {
    std::lock_guard lock(mutex_);
    auto open = open_.find(capture_id);
    if (open == open_.end())
        return core::uuid_v4();
    RecordingJournal& journal = open->second.journal;
    if (!journal.row)
        journal.row = core::uuid_v4();
    journal.row_lines = lines;
    write(journal);
    return *journal.row;
}

void RecordingRecords::committed(std::uint64_t capture_id, std::string row, std::int64_t lines) {
    {
        std::lock_guard lock(mutex_);
        rows_[capture_id] = row;
    }
    // A completion under way keeps the recording: a late save of a lost
    // page hands it to no second one.
    change(capture_id, [&](Open& open) {
        open.row_committed = true;
        const bool changed = open.journal.row != row || open.journal.row_lines != lines;
        open.journal.row = std::move(row);
        open.journal.row_lines = lines;
        if (open.journal.is_meeting() && changed)
            write(open.journal);
        return true;
    });
}

void RecordingRecords::lines_appended(const std::string& row, std::int64_t lines) {
    Handover handover;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, open] : open_) {
            if (!open.row_committed || open.journal.row != row)
                continue;
            open.journal.row_lines += lines;
            write(open.journal);
            settle_locked(id, handover);
            break;
        }
    }
    hand_over(std::move(handover));
}

void RecordingRecords::transcript_replaced(const std::string& row) {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->second.row_committed && it->second.journal.row == row) {
            remove_journal(it->second.journal);
            open_.erase(it);
            return;
        }
    }
}

std::optional<std::string> RecordingRecords::row_of(std::uint64_t capture_id) const {
    std::lock_guard lock(mutex_);
    if (auto row = rows_.find(capture_id); row != rows_.end())
        return row->second;
    return std::nullopt;
}

void RecordingRecords::released(std::uint64_t capture_id) {
    std::lock_guard lock(mutex_);
    auto open = open_.find(capture_id);
    if (open == open_.end() || open->second.journal.is_meeting())
        return;
    open->second.released = true;
    // Before its stop ends the recorders still write: its files go then.
    if (open->second.journal.stopped)
        release_locked(open);
}

void RecordingRecords::completed(std::uint64_t capture_id) {
    std::lock_guard lock(mutex_);
    auto open = open_.find(capture_id);
    if (open == open_.end())
        return;
    remove_journal(open->second.journal);
    open_.erase(open);
}

void RecordingRecords::adopted(std::uint64_t capture_id) {
    std::lock_guard lock(mutex_);
    if (auto open = open_.find(capture_id); open != open_.end() && !open->second.completing) {
        open->second.page_gone = false;
        open->second.adopted_in = generation_;
    }
}

void RecordingRecords::page_lost() {
    Handover handover;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        std::vector<std::uint64_t> ids;
        for (auto& [id, open] : open_) {
            open.page_gone = true;
            ids.push_back(id);
        }
        for (auto id : ids)
            settle_locked(id, handover);
    }
    hand_over(std::move(handover));
}

std::size_t RecordingRecords::open_count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

void RecordingRecords::release_locked(std::map<std::uint64_t, Open>::iterator open) {
    remove_audio(open->second.journal.audio_files());
    remove_journal(open->second.journal);
    open_.erase(open);
}

void RecordingRecords::settle_locked(std::uint64_t capture_id, Handover& handover) {
    auto open = open_.find(capture_id);
    if (open == open_.end())
        return;
    Open& entry = open->second;
    const RecordingJournal& journal = entry.journal;
    if (!journal.stopped || entry.completing)
        return;
    if (!journal.is_meeting()) {
        if (entry.released || entry.row_committed) {
            release_locked(open);
            return;
        }
        if (entry.page_gone && !entry.transcribing) {
            entry.completing = true;
            handover.emplace_back(capture_id, journal);
        }
        return;
    }
    if (!journal.live_finished)
        return;
    if (entry.row_committed && journal.row_lines >= entry.lines_delivered) {
        // The library holds all of it: the record goes, the audio stays with
        // the meeting's own finish (its polish pass, its kept copy).
        remove_journal(journal);
        open_.erase(open);
        return;
    }
    if (entry.page_gone) {
        entry.completing = true;
        handover.emplace_back(capture_id, journal);
    }
}

void RecordingRecords::hand_over(Handover handover) {
    if (handover.empty())
        return;
    Completer completer;
    {
        std::lock_guard lock(mutex_);
        completer = completer_;
    }
    for (auto& [id, journal] : handover) {
        if (completer)
            completer(id, std::move(journal));
        else
            LOG_WARN(kRecordsLog, "capture {}: nothing completes it now; the next start will", id);
    }
}

}  // namespace capture
