#include "app/recording_completion.h"

#include "api/library_api.h"
#include "app/lost_page_typing.h"
#include "app/scratch_settling.h"
#include "audio/wav_header_patch.h"
#include "capture/kept_recording.h"
#include "capture/record_lock.h"
#include "capture/recording_records.h"
#include "core/atomic_file.h"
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
#include "library/created_at.h"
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

std::string trimmed(const std::string& text) {
    auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto first = std::find_if_not(text.begin(), text.end(), is_space);
    auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
    return first < last ? std::string(first, last) : std::string();
}

// The audio to keep for the user: the file handed on to transcribe when it
// holds every source, else the channels the stop named, else each raw
// recording that holds samples. A raw recording's header is made to describe
// it (a recorder killed never wrote its own, nor did one whose disk refused
// it); `unpatched` are those whose header the disk still refuses.
struct AudioToKeep {
    std::vector<fs::path> files;
    std::vector<fs::path> unpatched;
};
AudioToKeep audio_to_keep(const capture::RecordingJournal& journal) {
    // A file with no sample (a recording killed at its start) holds nothing
    // to keep; one whose header cannot be read is kept as it is.
    auto holds_audio = [](const fs::path& file) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            return false;
        auto held = audio::wav_data_bytes_held(file);
        return held ? *held > 0 : fs::file_size(file, ec) > 44;
    };
    auto is_raw = [&journal](const fs::path& file) {
        return std::find(journal.raw.begin(), journal.raw.end(), file) != journal.raw.end();
    };
    const bool whole = journal.channels.empty() && !journal.audio.empty();
    if (whole && holds_audio(journal.audio.front()))
        return {{journal.audio.front()}, {}};
    AudioToKeep keeping;
    for (const auto& file : journal.channels.empty() ? journal.raw : journal.channels) {
        if (!holds_audio(file))
            continue;
        if (is_raw(file)) {
            if (auto patched = audio::patch_wav_header_to_length(file); !patched) {
                LOG_WARN(kCompletionLog, "header of {} left as it was: {}", file.string(),
                         patched.error().chain());
                keeping.unpatched.push_back(file);
            }
        }
        keeping.files.push_back(file);
    }
    return keeping;
}

// Writes the record as the completion stands; a record the disk refuses is
// held in memory by the completion that goes on.
void note(const capture::RecordingJournal& journal) {
    if (auto written = capture::write_journal(journal); !written)
        LOG_WARN(kCompletionLog, "{} (held in memory)", written.error().chain());
}

// Keeps the recording's audio for the user, each step noted in its record
// before it acts: a retry or a start after a death keeps it no second time.
// Gives the kept copy, none when there was nothing to keep. A meeting's
// channels are kept as one copy, their mix made in Recordings (the scratch
// disk may be full); when they cannot be mixed, each is kept whole, the
// later ones beside the first, which is the kept copy: none is lost.
core::Result<std::optional<fs::path>> keep_noted(capture::RecordingJournal& journal,
                                                 library::StemKind kind) {
    if (journal.kept_audio)
        return journal.kept_audio;
    auto [files, unpatched] = audio_to_keep(journal);
    if (files.empty())
        return std::optional<fs::path>();
    auto stem = library::dated_file_stem(kind, journal.started_at);
    auto keep = [&](const fs::path& source, const std::optional<fs::path>& mixed_with) {
        auto kept = capture::keep_recording_noted(
            source, stem, journal.keeping, [&journal] { note(journal); }, mixed_with);
        // A copy on another disk may take the header its source's disk
        // refused (a mix is made with its own).
        const bool header_left =
            std::find(unpatched.begin(), unpatched.end(), source) != unpatched.end();
        if (kept && header_left && !mixed_with) {
            if (auto patched = audio::patch_wav_header_to_length(*kept); !patched)
                LOG_WARN(kCompletionLog, "the kept copy's header left as it was: {}",
                         patched.error().chain());
        }
        return kept;
    };
    // A keep of one channel alone under way goes on as one.
    const bool alone =
        !journal.kept_beside.empty() || (journal.keeping && !journal.keeping->mixed_with);
    if (files.size() == 2 && journal.is_meeting() && !alone) {
        auto mixed = keep(files[0], files[1]);
        if (mixed) {
            journal.kept_audio = std::move(*mixed);
            journal.keeping.reset();
            note(journal);
            return journal.kept_audio;
        }
        LOG_WARN(kCompletionLog, "the channels of a meeting could not be mixed, each is kept: {}",
                 mixed.error().chain());
    }
    for (std::size_t i = 1 + journal.kept_beside.size(); i < files.size(); ++i) {
        auto beside = keep(files[i], std::nullopt);
        if (!beside)
            return std::move(beside).error();
        journal.kept_beside.push_back(std::move(*beside));
        journal.keeping.reset();
        note(journal);
    }
    auto kept = keep(files[0], std::nullopt);
    if (!kept)
        return std::move(kept).error();
    journal.kept_audio = std::move(*kept);
    journal.keeping.reset();
    note(journal);
    return journal.kept_audio;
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

// Whether the meeting holds no line: none delivered, none in its row.
bool holds_no_line(const capture::RecordingJournal& journal, const std::vector<core::Json>& lines) {
    return segments_of(lines).empty() && journal.row_lines == 0;
}

// The seconds at the meeting's end its live transcript did not reach: what
// it said it left or still owed; when it never said, all after the last line.
// Audio that held speech of which no line was made is untranscribed whole,
// whatever its live transcript said; audio without speech of which no line
// was made (a silent meeting the user worked on) leaves nothing. Never more
// than the meeting lasted.
double untranscribed_secs(const capture::RecordingJournal& journal,
                          const std::vector<core::Json>& lines) {
    if (holds_no_line(journal, lines))
        return journal.has_speech ? static_cast<double>(journal.duration_sec) : 0.0;
    if (journal.live_never_started)
        return static_cast<double>(journal.duration_sec);
    if (journal.live_complete)
        return 0.0;
    double secs = journal.untranscribed_sec;
    if (!journal.live_finished && secs <= 0) {
        std::int64_t reached_cs = 0;
        for (const auto& line : lines)
            reached_cs = std::max(reached_cs, line.value("stopCs", std::int64_t{0}));
        secs = static_cast<double>(journal.duration_sec) - static_cast<double>(reached_cs) / 100.0;
    }
    if (journal.duration_sec > 0)
        secs = std::min(secs, static_cast<double>(journal.duration_sec));
    return std::max(0.0, secs);
}

// The record is done with: it goes with the scratch audio it held (a kept
// copy is the user's now; a living page's own finish may still read the
// rest, which the next start tidies), and the page hears what it came to.
// On the blocking pool: the removals wait on the disk.
asio::awaitable<void> finish_record(core::App& app, std::uint64_t id,
                                    capture::RecordingJournal journal,
                                    capture::RecordingRecords::Settlement settlement) {
    auto finishing = [&app, id, journal = std::move(journal),
                      settlement = std::move(settlement)]() mutable {
        // The raw recordings go in any case: no finish reads them, and left
        // behind the next start would keep them as interrupted.
        std::vector<fs::path> scratch;
        for (const auto& file : journal.page_finished ? journal.raw : journal.audio_files()) {
            if (file != journal.kept_audio)
                scratch.push_back(file);
        }
        // Gone on disk before the record is.
        core::remove_files_durably(scratch);
        // What its page may still read of the kept audio holds none of it.
        if (journal.page_finished) {
            std::vector<fs::path> kept = journal.kept_beside;
            if (journal.kept_audio)
                kept.push_back(*journal.kept_audio);
            for (const auto& file : journal.audio) {
                for (const auto& copy : kept)
                    capture::leave_pointer_to_kept(file, copy);
            }
        }
        settlement.capture_id = id;
        settlement.is_meeting = journal.is_meeting();
        if (auto records = app.state<capture::RecordingRecords>())
            records->completed(id, settlement);
        else
            capture::remove_journal(journal);
    };
    co_await app.runtime().run_blocking(std::move(finishing));
}

// The notice a completion's outcome owes its user, if any.
struct OwedNotice {
    core::UserNotices::CountedText text;
    core::NoticeKind kind = core::NoticeKind::Plain;
};
std::optional<OwedNotice> notice_owed(Completion outcome,
                                      const capture::RecordingJournal& journal) {
    using core::NoticeKind;
    std::string where = kept_place(journal.kept_audio);
    switch (outcome) {
        case Completion::KeptDictation:
            return OwedNotice{[where](std::size_t count) {
                                  return capture::kept_dictations_notice_at(count, where);
                              },
                              NoticeKind::KeptAudio};
        case Completion::SavedDictation:
            return OwedNotice{capture::saved_dictations_notice, NoticeKind::Plain};
        case Completion::KeptMeeting:
            return OwedNotice{[where](std::size_t) { return stored_meeting_notice(where); },
                              NoticeKind::KeptAudio};
        case Completion::KeptUntranscribedMeeting:
            return OwedNotice{[where](std::size_t) { return untranscribed_meeting_notice(where); },
                              NoticeKind::KeptAudio};
        case Completion::KeptMeetingInDataFolder:
            return OwedNotice{[folder = journal.kept_audio.value_or(fs::path()).parent_path()](
                                  std::size_t) { return data_folder_meeting_notice(folder); },
                              NoticeKind::KeptAudio};
        case Completion::Done:
        case Completion::Failed:
            break;
    }
    return std::nullopt;
}

// Tells the user what the completion came to, its notice on the disk before
// the record goes, then finishes the record: a start killed between the two
// completes the record again and finds its notice told. A notice the disk
// refuses leaves the record (Failed): a later try or start tells it.
asio::awaitable<Completion> told_and_finished(core::App& app, std::uint64_t id,
                                              const capture::RecordingJournal& journal,
                                              capture::RecordingRecords::Settlement settlement,
                                              Completion outcome) {
    auto notices = app.state<core::UserNotices>();
    if (auto owed = notice_owed(outcome, journal); owed && notices) {
        auto telling = [&app, notices, owed = std::move(*owed),
                        record = capture::record_id(journal.file)] {
            return notices->add_counted(app, owed.text, owed.kind, {record});
        };
        auto told = co_await app.runtime().run_blocking(std::move(telling));
        if (!told) {
            LOG_WARN(kCompletionLog, "the record {} stays until its notice is kept: {}",
                     journal.file.string(), told.error().chain());
            co_return Completion::Failed;
        }
    }
    auto finishing = finish_record(app, id, journal, std::move(settlement));
    co_await std::move(finishing);
    co_return outcome;
}

// A dictation's text made here as its page would have asked, the engine
// finding its language: its page was lost, its transcription failed, or an
// earlier run ended before its text was made.
struct Transcribed {
    std::optional<std::string> text;
    bool busy = false;  // the engine was busy or not there yet: worth another try later
};
asio::awaitable<Transcribed> transcribe_here(core::App& app,
                                             const capture::RecordingJournal& journal,
                                             Attempt attempt) {
    auto engine = app.state<engine::EngineState>();
    if (!engine || journal.audio.empty() || app.runtime().stopping())
        co_return Transcribed{};
    {
        // No model loaded yet at a start (its page prepares it): the engine
        // is waited for as a busy one is.
        auto locked = co_await engine->lock();
        if (!locked->process)
            co_return Transcribed{std::nullopt, attempt.earlier_run};
    }
    engine::FinalPassRequest pass;
    pass.wav = journal.audio.front();
    pass.kind = timing::PassKind::Dictation;
    auto passing = engine::final_pass(std::move(pass), app, *engine);
    auto segments = co_await std::move(passing);
    if (!segments) {
        LOG_WARN(kCompletionLog, "a dictation no page transcribed could not be transcribed: {}",
                 segments.error().chain());
        co_return Transcribed{std::nullopt, engine::is_busy_error(segments.error())};
    }
    if (segments->size() == 1 && engine::is_hallucination_phrase(segments->front().text))
        co_return Transcribed{std::string()};
    std::string text;
    for (const auto& segment : *segments)
        text += segment.text;
    co_return Transcribed{std::move(text)};
}

// Whether the dictation's whole audio is there to be transcribed.
bool whole_audio(const capture::RecordingJournal& journal) {
    std::error_code ec;
    return journal.stopped && !journal.audio.empty() &&
           fs::is_regular_file(journal.audio.front(), ec);
}

asio::awaitable<Completion> complete_dictation(core::App& app, std::uint64_t id,
                                               capture::RecordingJournal& journal,
                                               Attempt attempt) {
    auto db = app.state<core::Db>();
    // Without a library its words would have nowhere to go: its audio is kept.
    if (!journal.text && whole_audio(journal) && db) {
        // A quitting application leaves it to the next start, which makes
        // its words: a copy kept now would be the next start's second.
        if (app.runtime().stopping())
            co_return Completion::Failed;
        auto transcribing = transcribe_here(app, journal, attempt);
        Transcribed made = co_await std::move(transcribing);
        if (!made.text && made.busy && !attempt.last)
            co_return Completion::Failed;
        if (made.text) {
            journal.text = std::move(made.text);
            // No page takes it: this run types it, a later one tells of it.
            journal.text_owed =
                attempt.earlier_run ? capture::TextOwed::Notice : capture::TextOwed::Typing;
            auto noting = [journal] { note(journal); };
            co_await app.runtime().run_blocking(std::move(noting));
        }
    }
    if (journal.text && !trimmed(*journal.text).empty()) {
        if (!db)
            co_return Completion::Failed;
        // Dated when it was spoken, not when a later start saves it.
        auto saving = api::library_api::save_dictation(app, db, trimmed(*journal.text), id,
                                                       library::utc_created_at(journal.started_at));
        auto saved = co_await std::move(saving);
        if (!saved.ok()) {
            LOG_WARN(kCompletionLog, "an unsaved dictation could not be saved yet: {}",
                     saved.error().message);
            co_return Completion::Failed;
        }
        LOG_INFO(kCompletionLog, "saved a dictation its page never saved as {}",
                 saved.value().dump());
        capture::RecordingRecords::Settlement settlement;
        settlement.row = saved.value().get<std::string>();
        // Words no page took: those of a page lost in this run are typed as
        // it would have; a user whose dictation an earlier run left, or
        // whose words could not be typed, is told they are saved.
        if (journal.text_owed == capture::TextOwed::Typing && attempt.earlier_run)
            journal.text_owed = capture::TextOwed::Notice;
        if (journal.text_owed == capture::TextOwed::Typing) {
            // Noted before they are typed: a retry or a start after a death
            // tells of them, and never types them twice.
            journal.text_owed = capture::TextOwed::Notice;
            auto noting = [journal] { note(journal); };
            co_await app.runtime().run_blocking(std::move(noting));
            auto typing = type_for_lost_page(app, trimmed(*journal.text));
            if (co_await std::move(typing))
                journal.text_owed = capture::TextOwed::Nothing;
        }
        const Completion outcome = journal.text_owed == capture::TextOwed::Notice
                                       ? Completion::SavedDictation
                                       : Completion::Done;
        auto finishing = told_and_finished(app, id, journal, std::move(settlement), outcome);
        co_return co_await std::move(finishing);
    }
    if (journal.text) {
        // Transcribed to nothing: there is nothing for the user to keep.
        auto finishing = finish_record(app, id, journal, {});
        co_await std::move(finishing);
        co_return Completion::Done;
    }
    auto keep = [journal]() mutable {
        auto kept = keep_noted(journal, library::StemKind::Dictation);
        return std::make_pair(std::move(kept), std::move(journal));
    };
    auto [kept, noted] = co_await app.runtime().run_blocking(std::move(keep));
    journal = std::move(noted);
    if (!kept) {
        LOG_ERROR(kCompletionLog, "a dictation's audio could not be kept: {}",
                  kept.error().chain());
        co_return Completion::Failed;
    }
    capture::RecordingRecords::Settlement settlement;
    settlement.audio = *kept;
    if (*kept)
        LOG_WARN(kCompletionLog, "kept the audio of a dictation that was never transcribed at {}",
                 (*kept)->string());
    auto finishing = told_and_finished(app, id, journal, std::move(settlement),
                                       *kept ? Completion::KeptDictation : Completion::Done);
    co_return co_await std::move(finishing);
}

// The titles a save of the meeting gives its row: the completion's when no
// page tried one, the last.
std::vector<std::string> given_titles(const capture::RecordingJournal& journal) {
    if (journal.title && !journal.title->empty())
        return {kDefaultMeetingTitle, *journal.title};
    return {journal.title.value_or(kDefaultMeetingTitle), kDefaultMeetingTitle};
}

// The meeting's row as the completion stores it when no page did.
library::MeetingInput meeting_row(const capture::RecordingJournal& journal,
                                  const std::vector<core::Json>& lines) {
    library::MeetingInput meeting;
    meeting.id = journal.row;
    // The title its page's save gave it, if a page tried one.
    meeting.title = given_titles(journal).back();
    // Stored in UTC, as a page's save stores it: the library orders by it.
    meeting.created_at = library::utc_created_at(journal.started_at);
    meeting.duration_sec = journal.duration_sec;
    if (journal.kept_audio)
        meeting.audio_path = journal.kept_audio->string();
    meeting.segments = segments_of(lines);
    return meeting;
}

bool is_not_found(const core::CommandResult& answer) {
    return !answer.ok() && answer.error().code == "meeting_not_found";
}

// A meeting the user deleted: nothing of it is stored, its record goes.
asio::awaitable<Completion> finish_deleted_meeting(core::App& app, std::uint64_t id,
                                                   const capture::RecordingJournal& journal) {
    LOG_INFO(kCompletionLog, "meeting {} was deleted by the user: nothing of it is stored",
             journal.row.value_or("?"));
    capture::RecordingRecords::Settlement settlement;
    settlement.deleted = true;
    auto finishing = finish_record(app, id, journal, settlement);
    co_await std::move(finishing);
    co_return Completion::Done;
}

asio::awaitable<Completion> complete_meeting(core::App& app, std::uint64_t id,
                                             capture::RecordingJournal& journal) {
    auto db = app.state<core::Db>();
    if (!db)
        co_return Completion::Failed;
    capture::RecordingRecords::Settlement settlement;
    settlement.row = journal.row;
    if (journal.deleted) {
        auto finishing = finish_deleted_meeting(app, id, journal);
        co_return co_await std::move(finishing);
    }

    auto reading = [journal] { return capture::journal_lines(journal); };
    const std::vector<core::Json> lines = co_await app.runtime().run_blocking(std::move(reading));
    const bool no_line = holds_no_line(journal, lines);
    // Audio that held no speech, of which no line was made: the meeting is
    // removed (a row its page stored too, when it holds no line either and
    // the user did not work on it).
    if (no_line && !journal.has_speech && journal.row) {
        auto removing =
            api::library_api::remove_silent_meeting(app, db, *journal.row, given_titles(journal));
        auto removed = co_await std::move(removing);
        if (!removed.ok()) {
            LOG_WARN(kCompletionLog, "meeting {} held no speech; its removal waits: {}",
                     *journal.row, removed.error().message);
            co_return Completion::Failed;
        }
        if (removed.value() == true) {
            LOG_INFO(kCompletionLog, "meeting {} held no speech: it is removed", *journal.row);
            settlement.row.reset();
            settlement.silent = true;
            auto finishing = finish_record(app, id, journal, settlement);
            co_await std::move(finishing);
            co_return Completion::Done;
        }
        LOG_INFO(kCompletionLog,
                 "meeting {} held no speech but holds a line or the user's work: it stays",
                 *journal.row);
    }

    // Audio part of which no line holds is the user's only copy of it: kept
    // whatever keep-audio says, each step noted before it acts. So is the
    // audio of a meeting the user keeps (the stop keeps nothing itself), and
    // audio that held speech of which no line was made; a silent meeting the
    // user worked on keeps none of its silence.
    const bool silent = no_line && !journal.has_speech;
    auto prepare = [journal, no_line, silent]() mutable {
        std::optional<core::Result<std::optional<fs::path>>> kept;
        if (journal.keep_audio || (!silent && (!journal.live_complete || no_line)))
            kept = keep_noted(journal, library::StemKind::Meeting);
        return std::make_pair(std::move(kept), std::move(journal));
    };
    auto [kept, prepared] = co_await app.runtime().run_blocking(std::move(prepare));
    journal = std::move(prepared);
    if (kept && !*kept) {
        LOG_ERROR(kCompletionLog, "a meeting's audio could not be kept: {}", kept->error().chain());
        co_return Completion::Failed;
    }
    // Told only of audio kept because its words were not all made.
    const bool kept_now = kept && **kept && !journal.live_complete;
    // A recording never stopped has its length in its audio alone.
    if (journal.duration_sec == 0 && journal.kept_audio) {
        auto measure = [file = *journal.kept_audio] { return engine::wav_duration_secs(file); };
        if (auto secs = co_await app.runtime().run_blocking(std::move(measure)))
            journal.duration_sec = static_cast<std::int64_t>(*secs);
    }
    const double untranscribed = untranscribed_secs(journal, lines);

    // The row, stored as the record names it or found with the lines it
    // lacks appended (the library leaves out those it holds).
    auto saving =
        api::library_api::save_meeting_and_export(app, db, meeting_row(journal, lines), id);
    auto saved = co_await std::move(saving);
    if (is_not_found(saved)) {
        auto finishing = finish_deleted_meeting(app, id, journal);
        co_return co_await std::move(finishing);
    }
    if (!saved.ok()) {
        LOG_WARN(kCompletionLog, "meeting {} could not be saved yet: {}", journal.row.value_or("?"),
                 saved.error().message);
        co_return Completion::Failed;
    }
    const std::string row = saved.value().get<std::string>();
    settlement.row = row;

    // Its audio linked and its cut-short end marked, both again on a retry
    // (the same link, the larger figure stays): the page hears what the row
    // says then.
    std::optional<std::string> link;
    if (journal.kept_audio)
        link = journal.kept_audio->string();
    auto writing = api::library_api::write_meeting_outcome(app, db, row, link, untranscribed);
    auto written = co_await std::move(writing);
    if (is_not_found(written)) {
        auto finishing = finish_deleted_meeting(app, id, journal);
        co_return co_await std::move(finishing);
    }
    if (!written.ok()) {
        LOG_WARN(kCompletionLog, "meeting {}: its audio link and cut-short end wait: {}", row,
                 written.error().message);
        co_return Completion::Failed;
    }
    if (auto audio = written.value().find("audioPath");
        audio != written.value().end() && audio->is_string())
        settlement.audio = fs::path(audio->get<std::string>());
    settlement.untranscribed_sec = written.value().value("untranscribedSec", untranscribed);
    LOG_INFO(kCompletionLog, "meeting {} is whole in the library ({} line(s))", row, lines.size());
    // A living page shows its row as it is now; a lost one's user is told,
    // as is the user of a meeting no line was ever made of, and one whose
    // audio only the data folder took, who would not find it in Recordings.
    Completion outcome = Completion::Done;
    if (kept_now && journal.live_never_started)
        outcome = Completion::KeptUntranscribedMeeting;
    else if (kept_now && !journal.page_finished)
        outcome = Completion::KeptMeeting;
    else if (journal.kept_audio && capture::kept_in_data_folder(*journal.kept_audio))
        outcome = Completion::KeptMeetingInDataFolder;
    auto finishing = told_and_finished(app, id, journal, std::move(settlement), outcome);
    co_return co_await std::move(finishing);
}

// Completes the record; while it cannot be completed (the library refuses
// it, the engine is busy), tries again after each delay, then leaves it to
// the next start. `tried` attempts were made already.
asio::awaitable<void> complete_with_retries(core::App& app, std::uint64_t id,
                                            capture::RecordingJournal journal, std::size_t tried,
                                            bool earlier_run) {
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
        }
        auto completing = complete_recording(
            app, id, journal, Attempt{attempt == std::size(kRetryDelays), earlier_run});
        Completion outcome = co_await std::move(completing);
        if (outcome != Completion::Failed)
            co_return;
    }
}

core::Json settled_payload(const capture::RecordingRecords::Settlement& settled) {
    return core::Json{
        {"captureId", settled.capture_id},
        {"kind", settled.is_meeting ? "meeting" : "dictation"},
        {"row", settled.row ? core::Json(*settled.row) : core::Json(nullptr)},
        {"audioPath", settled.audio ? core::Json(settled.audio->string()) : core::Json(nullptr)},
        {"untranscribedSec", settled.untranscribed_sec},
        {"deleted", settled.deleted},
        {"silent", settled.silent},
    };
}

// The files of an earlier run's record that are to stay where they are:
// the record's, and those it names when it could be read.
void hold_files(std::vector<fs::path>& held, const fs::path& file,
                const capture::RecordingJournal* journal) {
    held.push_back(file);
    if (!journal)
        return;
    held.push_back(journal->lines_file());
    for (const auto& audio : journal->audio_files())
        held.push_back(audio);
    if (journal->keeping)
        held.push_back(journal->keeping->temporary);
}

}  // namespace

asio::awaitable<Completion> complete_recording(core::App& app, std::uint64_t id,
                                               capture::RecordingJournal& journal,
                                               Attempt attempt) {
    if (journal.is_meeting()) {
        auto completing = complete_meeting(app, id, journal);
        co_return co_await std::move(completing);
    }
    auto completing = complete_dictation(app, id, journal, attempt);
    co_return co_await std::move(completing);
}

void connect_recording_completion(core::App& app) {
    auto records = app.state<capture::RecordingRecords>();
    if (!records)
        return;
    records->set_completer([&app](std::uint64_t capture_id, capture::RecordingJournal journal) {
        LOG_INFO(kCompletionLog, "capture {}: the application completes it", capture_id);
        app.runtime().spawn(complete_with_retries(app, capture_id, std::move(journal), 0, false));
    });
    records->set_settled_listener([&app](const capture::RecordingRecords::Settlement& settled) {
        if (auto failed = app.emit_caught("recording:settled", settled_payload(settled)))
            LOG_WARN(kCompletionLog, "recording:settled not sent: {}", *failed);
    });
}

asio::awaitable<EarlierRecords> complete_earlier_records(core::App& app,
                                                         std::vector<fs::path> journals) {
    EarlierRecords earlier;
    auto records = app.state<capture::RecordingRecords>();
    for (const auto& file : journals) {
        // Another living process (a start beside this one) holds it: it and
        // its files are left to it.
        auto holding = [file] { return capture::hold_record(file); };
        auto held = co_await app.runtime().run_blocking(std::move(holding));
        auto reading = [file] { return capture::read_journal(file); };
        auto journal = co_await app.runtime().run_blocking(std::move(reading));
        if (held && !*held) {
            LOG_WARN(kCompletionLog, "another process completes {}: left to it", file.string());
            hold_files(earlier.held, file, journal ? &*journal : nullptr);
            continue;
        }
        if (!journal || !records) {
            if (!journal)
                LOG_WARN(kCompletionLog, "an earlier run's record is unreadable, left as it is: {}",
                         journal.error().chain());
            earlier.held.push_back(file);
            continue;
        }
        // A record from before rows were named at the start names its row
        // before any store is tried; its record says it is being completed.
        if (!journal->row)
            journal->row = core::uuid_v4();
        auto taking = [&records, &journal] { return records->took_earlier(*journal); };
        const std::optional<std::uint64_t> taken =
            co_await app.runtime().run_blocking(std::move(taking));
        if (!taken) {
            LOG_INFO(kCompletionLog, "an earlier run left a {} the user discarded: removed ({})",
                     journal->kind, file.string());
            continue;
        }
        LOG_WARN(kCompletionLog, "completing a {} an earlier run left unfinished ({})",
                 journal->kind, file.string());
        const std::uint64_t id = *taken;
        auto noting = [noted = *journal] { note(noted); };
        co_await app.runtime().run_blocking(std::move(noting));
        auto completing = complete_recording(app, id, *journal, Attempt{false, true});
        Completion outcome = co_await std::move(completing);
        if (outcome == Completion::Failed) {
            // Its files stay where they are while it is tried again.
            hold_files(earlier.held, file, &*journal);
            app.runtime().spawn(complete_with_retries(app, id, *journal, 1, true));
        }
    }
    co_return earlier;
}

}  // namespace app
