#include "app/recording_completion.h"

#include "api/library_api.h"
#include "app/scratch_settling.h"
#include "audio/wav_header_patch.h"
#include "capture/kept_recording.h"
#include "capture/recording_records.h"
#include "core/db.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/timing.h"
#include "core/user_notices.h"
#include "core/uuid.h"
#include "engine/closing_phrases.h"
#include "engine/engine_state.h"
#include "engine/final_pass.h"
#include "engine/wav_duration.h"
#include "library/file_names.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace app {

namespace {

namespace fs = std::filesystem;
constexpr const char* kCompletionLog = "halvorn::capture";
constexpr const char* kDefaultMeetingTitle = "Recorded meeting";
// How long the completer waits before each further try of a failed save.
constexpr std::chrono::seconds kRetryDelays[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                 std::chrono::seconds(15), std::chrono::seconds(30),
                                                 std::chrono::seconds(60)};

void remove_files(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

std::string trimmed(const std::string& text) {
    auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto first = std::find_if_not(text.begin(), text.end(), is_space);
    auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
    return first < last ? std::string(first, last) : std::string();
}

// Keeps one audio file of the recording for the user; a raw recording the
// recorder never finished gets its header made to describe it first.
core::Result<fs::path> keep_audio(const capture::RecordingJournal& journal, const fs::path& file,
                                  library::StemKind kind) {
    if (std::find(journal.raw.begin(), journal.raw.end(), file) != journal.raw.end()) {
        if (auto patched = audio::patch_wav_header_to_length(file); !patched)
            LOG_WARN(kCompletionLog, "header of {} left as it was: {}", file.string(),
                     patched.error().chain());
    }
    auto stem = library::dated_file_stem(kind, journal.started_at);
    return capture::keep_recording_anywhere_as(file, stem);
}

// The audio to keep for the user: the file handed on to transcribe (it
// holds every source), else each raw recording that holds samples.
std::vector<fs::path> audio_to_keep(const capture::RecordingJournal& journal) {
    auto holds_audio = [](const fs::path& file) {
        std::error_code ec;
        return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 44;
    };
    if (!journal.audio.empty() && holds_audio(journal.audio.front()))
        return {journal.audio.front()};
    std::vector<fs::path> files;
    for (const auto& file : journal.raw) {
        if (holds_audio(file))
            files.push_back(file);
    }
    return files;
}

// Keeps each of them; gives the first copy, none when there was nothing to
// keep.
std::optional<core::Result<fs::path>> keep_all(const capture::RecordingJournal& journal,
                                               library::StemKind kind) {
    std::optional<core::Result<fs::path>> first;
    for (const auto& file : audio_to_keep(journal)) {
        auto kept = keep_audio(journal, file, kind);
        if (!kept)
            return kept;
        if (!first)
            first = std::move(kept);
    }
    return first;
}

std::vector<library::SegmentInput> segments_of(const std::vector<core::Json>& lines) {
    std::vector<library::SegmentInput> segments;
    for (const auto& line : lines) {
        // A page stores no line without words.
        if (line.value("provisional", false) || trimmed(line.value("text", "")).empty())
            continue;
        library::SegmentInput segment;
        segment.start_cs = line.value("startCs", std::int64_t{0});
        segment.stop_cs = line.value("stopCs", segment.start_cs);
        segment.text = line.value("text", "");
        if (auto speaker = line.find("speaker"); speaker != line.end() && speaker->is_number())
            segment.speaker = speaker->get<std::int64_t>();
        segments.push_back(std::move(segment));
    }
    return segments;
}

// The seconds at the meeting's end its live transcript did not reach: what
// it said it left or still owed; when it never said, all after the last line.
double untranscribed_secs(const capture::RecordingJournal& journal,
                          const std::vector<core::Json>& lines) {
    if (journal.live_complete)
        return 0.0;
    if (journal.live_finished || journal.untranscribed_sec > 0)
        return journal.untranscribed_sec;
    std::int64_t reached_cs = 0;
    for (const auto& line : lines)
        reached_cs = std::max(reached_cs, line.value("stopCs", std::int64_t{0}));
    return std::max(
        0.0, static_cast<double>(journal.duration_sec) - static_cast<double>(reached_cs) / 100.0);
}

// The record is done with: it goes with the scratch audio it held (a kept
// copy is the user's now).
void finish_record(core::App& app, std::optional<std::uint64_t> capture_id,
                   const capture::RecordingJournal& journal) {
    std::vector<fs::path> scratch;
    for (const auto& file : journal.audio_files()) {
        if (file != journal.kept_audio)
            scratch.push_back(file);
    }
    remove_files(scratch);
    // This run's record goes under the registry's lock, so that no late step
    // writes it back; an earlier run's has no one else to write it.
    if (auto records = app.state<capture::RecordingRecords>(); records && capture_id)
        records->completed(*capture_id);
    else
        capture::remove_journal(journal);
}

// An earlier run's recording is stored as a row its record names before any
// store is tried: a completion cut off after the store finds that row at the
// next start instead of storing a second, and each try stores the same row.
// (This run's recordings have their row named by their open record when
// they are saved.)
asio::awaitable<void> name_row(core::App& app, capture::RecordingJournal& journal) {
    if (journal.row)
        co_return;
    journal.row = core::uuid_v4();
    auto write = [journal] { return capture::write_journal(journal); };
    auto written = co_await app.runtime().run_blocking(std::move(write));
    if (!written)
        LOG_WARN(kCompletionLog, "the row of {} is stored without its record naming it: {}",
                 journal.file.string(), written.error().chain());
}

// A dictation of this run that no page transcribed (its page was lost, or
// none was loaded when it stopped): transcribed here as the page would have
// asked, the engine finding its language. None when it cannot be.
asio::awaitable<std::optional<std::string>> transcribe_here(
    core::App& app, const capture::RecordingJournal& journal) {
    auto engine = app.state<engine::EngineState>();
    if (!engine || journal.audio.empty() || app.runtime().stopping())
        co_return std::nullopt;
    engine::FinalPassRequest pass;
    pass.wav = journal.audio.front();
    pass.kind = timing::PassKind::Dictation;
    auto passing = engine::final_pass(std::move(pass), app, *engine);
    auto segments = co_await std::move(passing);
    if (!segments) {
        LOG_WARN(kCompletionLog, "a dictation no page transcribed could not be transcribed: {}",
                 segments.error().chain());
        co_return std::nullopt;
    }
    if (segments->size() == 1 && engine::is_hallucination_phrase(segments->front().text))
        co_return std::string();
    std::string text;
    for (const auto& segment : *segments)
        text += segment.text;
    co_return text;
}

asio::awaitable<Completion> complete_dictation(core::App& app,
                                               std::optional<std::uint64_t> capture_id,
                                               capture::RecordingJournal& journal) {
    if (!journal.text && capture_id && journal.stopped && app.state<core::Db>()) {
        auto transcribing = transcribe_here(app, journal);
        journal.text = co_await std::move(transcribing);
    }
    if (journal.text && !trimmed(*journal.text).empty()) {
        auto db = app.state<core::Db>();
        if (!db)
            co_return Completion::Failed;
        auto saving = api::library_api::save_dictation(app, db, trimmed(*journal.text), capture_id,
                                                       journal.row);
        auto saved = co_await std::move(saving);
        if (!saved.ok()) {
            LOG_WARN(kCompletionLog, "an unsaved dictation could not be saved yet: {}",
                     saved.error().message);
            co_return Completion::Failed;
        }
        LOG_INFO(kCompletionLog, "saved a dictation its page never saved as {}",
                 saved.value().dump());
        finish_record(app, capture_id, journal);
        co_return Completion::Done;
    }
    if (journal.text) {
        // Transcribed to nothing: there is nothing for the user to keep.
        finish_record(app, capture_id, journal);
        co_return Completion::Done;
    }
    auto keep = [journal] { return keep_all(journal, library::StemKind::Dictation); };
    auto kept = co_await app.runtime().run_blocking(std::move(keep));
    if (!kept) {
        finish_record(app, capture_id, journal);
        co_return Completion::Done;
    }
    if (!*kept) {
        LOG_ERROR(kCompletionLog, "a dictation's audio could not be kept: {}",
                  kept->error().chain());
        co_return Completion::Failed;
    }
    LOG_WARN(kCompletionLog, "kept the audio of a dictation that was never transcribed at {}",
             (*kept)->string());
    finish_record(app, capture_id, journal);
    co_return Completion::KeptDictation;
}

asio::awaitable<Completion> complete_meeting(core::App& app,
                                             std::optional<std::uint64_t> capture_id,
                                             capture::RecordingJournal& journal) {
    auto db = app.state<core::Db>();
    if (!db)
        co_return Completion::Failed;
    auto records = app.state<capture::RecordingRecords>();
    if (records && capture_id) {
        if (auto row = records->row_of(*capture_id))
            journal.row = row;
    }

    // Audio part of which no line holds is the user's only copy of it. An
    // earlier run's record notes the copy before the meeting is stored: a
    // start cut off after it keeps no second.
    const bool keep = !journal.live_complete && !journal.kept_audio;
    auto prepare = [journal, keep, noted = !capture_id]() mutable {
        std::pair<std::vector<core::Json>, std::optional<core::Result<fs::path>>> out;
        out.first = capture::read_journal_lines(journal);
        if (keep)
            out.second = keep_all(journal, library::StemKind::Meeting);
        if (noted && out.second && *out.second) {
            journal.kept_audio = **out.second;
            if (auto written = capture::write_journal(journal); !written)
                LOG_WARN(kCompletionLog, "the audio kept of {} is not noted in its record: {}",
                         journal.file.string(), written.error().chain());
        }
        return out;
    };
    auto [lines, kept] = co_await app.runtime().run_blocking(std::move(prepare));
    if (kept && !*kept) {
        LOG_ERROR(kCompletionLog, "a meeting's audio could not be kept: {}", kept->error().chain());
        co_return Completion::Failed;
    }
    std::optional<fs::path> audio_path = journal.kept_audio;
    if (kept)
        audio_path = **kept;
    if (audio_path)
        journal.kept_audio = audio_path;
    // A recording never stopped has its length in its audio alone.
    if (journal.duration_sec == 0 && audio_path) {
        auto measure = [file = *audio_path] { return engine::wav_duration_secs(file); };
        if (auto secs = co_await app.runtime().run_blocking(std::move(measure)))
            journal.duration_sec = static_cast<std::int64_t>(*secs);
    }
    const double untranscribed = untranscribed_secs(journal, lines);

    auto segments = segments_of(lines);
    std::string row_id;
    // The row the record names, if it was stored: the lines it lacks are
    // appended (the library leaves out those it holds, whoever stored them).
    bool row_stored = false;
    if (journal.row) {
        auto counting = api::library_api::meeting_lines_held(app, db, *journal.row);
        auto counted = co_await std::move(counting);
        if (!counted.ok()) {
            LOG_WARN(kCompletionLog, "meeting {} could not be read yet: {}", *journal.row,
                     counted.error().message);
            co_return Completion::Failed;
        }
        row_stored = counted.value().is_number();
    }
    if (row_stored) {
        row_id = *journal.row;
        if (!segments.empty()) {
            auto appending =
                api::library_api::append_meeting_lines(app, db, *journal.row, std::move(segments));
            auto appended = co_await std::move(appending);
            if (!appended.ok()) {
                LOG_WARN(kCompletionLog, "meeting {}: its last lines could not be saved yet: {}",
                         *journal.row, appended.error().message);
                co_return Completion::Failed;
            }
        }
    } else {
        library::MeetingInput meeting;
        meeting.id = journal.row;
        meeting.title = kDefaultMeetingTitle;
        meeting.created_at = journal.started_at;
        meeting.duration_sec = journal.duration_sec;
        if (audio_path)
            meeting.audio_path = audio_path->string();
        meeting.segments = std::move(segments);
        auto saving =
            api::library_api::save_meeting_and_export(app, db, std::move(meeting), capture_id);
        auto saved = co_await std::move(saving);
        if (!saved.ok()) {
            LOG_WARN(kCompletionLog, "a meeting its page never saved could not be saved yet: {}",
                     saved.error().message);
            co_return Completion::Failed;
        }
        LOG_INFO(kCompletionLog, "saved a meeting its page never saved as {} ({} line(s))",
                 saved.value().dump(), lines.size());
        if (saved.value().is_string())
            row_id = saved.value().get<std::string>();
    }
    if (untranscribed > 0 && !row_id.empty()) {
        auto marking = api::library_api::mark_meeting_untranscribed(app, db, row_id, untranscribed);
        auto marked = co_await std::move(marking);
        // The transcript itself is stored: a failure here is not worth a
        // second row from a retry.
        if (!marked.ok())
            LOG_WARN(kCompletionLog, "meeting {}: its cut-short end could not be noted: {}", row_id,
                     marked.error().message);
    }
    finish_record(app, capture_id, journal);
    co_return kept ? Completion::KeptMeeting : Completion::Done;
}

void tell(core::App& app, std::string text) {
    if (auto notices = app.state<core::UserNotices>())
        notices->add(app, std::move(text));
}

// Completes the record; while it cannot be completed (the library refuses
// it), tries again after each delay, then leaves it to the next start.
// `tried` attempts were made already.
asio::awaitable<void> complete_with_retries(core::App& app, std::optional<std::uint64_t> capture_id,
                                            capture::RecordingJournal journal, std::size_t tried) {
    for (std::size_t attempt = tried;; ++attempt) {
        if (attempt > 0) {
            if (attempt > std::size(kRetryDelays) || app.runtime().stopping()) {
                LOG_ERROR(kCompletionLog,
                          "completing the record {} failed {} time(s); it waits for the next start",
                          journal.file.string(), attempt);
                co_return;
            }
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(kRetryDelays[attempt - 1]);
            auto waiting = timer.async_wait(asio::use_awaitable);
            co_await std::move(waiting);
            auto records = app.state<capture::RecordingRecords>();
            // A page may have saved it meanwhile.
            if (records && capture_id && records->row_of(*capture_id) && !journal.is_meeting())
                co_return;
        }
        auto completing = complete_recording(app, capture_id, journal);
        Completion outcome = co_await std::move(completing);
        if (outcome == Completion::KeptDictation)
            tell(app, capture::kept_dictations_notice(1));
        if (outcome == Completion::KeptMeeting)
            tell(app, std::string(kInterruptedMeetingNotice));
        if (outcome != Completion::Failed)
            co_return;
    }
}

}  // namespace

asio::awaitable<Completion> complete_recording(core::App& app,
                                               std::optional<std::uint64_t> capture_id,
                                               capture::RecordingJournal& journal) {
    if (journal.is_meeting()) {
        auto completing = complete_meeting(app, capture_id, journal);
        co_return co_await std::move(completing);
    }
    auto completing = complete_dictation(app, capture_id, journal);
    co_return co_await std::move(completing);
}

void connect_recording_completion(core::App& app) {
    auto records = app.state<capture::RecordingRecords>();
    if (!records)
        return;
    records->set_completer([&app](std::uint64_t capture_id, capture::RecordingJournal journal) {
        LOG_WARN(kCompletionLog, "capture {}: no page finishes it; the application does",
                 capture_id);
        app.runtime().spawn(complete_with_retries(app, capture_id, std::move(journal), 0));
    });
}

asio::awaitable<EarlierRecords> complete_earlier_records(core::App& app,
                                                         std::vector<fs::path> journals) {
    EarlierRecords earlier;
    for (const auto& file : journals) {
        auto reading = [file] { return capture::read_journal(file); };
        auto journal = co_await app.runtime().run_blocking(std::move(reading));
        if (!journal) {
            LOG_WARN(kCompletionLog, "an earlier run's record is unreadable, left as it is: {}",
                     journal.error().chain());
            earlier.held.push_back(file);
            continue;
        }
        LOG_WARN(kCompletionLog, "completing a {} an earlier run left unfinished ({})",
                 journal->kind, file.string());
        auto naming = name_row(app, *journal);
        co_await std::move(naming);
        auto completing = complete_recording(app, std::nullopt, *journal);
        Completion outcome = co_await std::move(completing);
        earlier.meetings_kept += outcome == Completion::KeptMeeting ? 1 : 0;
        earlier.dictations_kept += outcome == Completion::KeptDictation ? 1 : 0;
        if (outcome == Completion::Failed) {
            // Its files stay where they are while it is tried again.
            earlier.held.push_back(file);
            earlier.held.push_back(journal->lines_file());
            for (const auto& audio : journal->audio_files())
                earlier.held.push_back(audio);
            app.runtime().spawn(complete_with_retries(app, std::nullopt, *journal, 1));
        }
    }
    co_return earlier;
}

}  // namespace app
