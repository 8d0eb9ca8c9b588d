// A recording's finish in every order its events can come — the stop, the
// transcription, the page's saves and releases, the live transcript's end,
// the loss of the page — with the real record files, the real library and the
// application's own completer: each recording ends as at most one library
// row holding all of it, or with its audio kept and the user told once;
// what the user discarded goes; nothing is left in scratch.
#include "app/recording_completion.h"
#include "api/library_api.h"
#include "app/scratch_settling.h"
#include "audio/wav_header_patch.h"
#include "audio/wav_read.h"
#include "audio/wav_writer.h"
#include "capture/record_lock.h"
#include "capture/recording_journal.h"
#include "capture/recording_records.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "core/user_notices.h"
#include "engine/engine_state.h"
#include "library/meeting_export.h"
#include "library/store.h"
#include "library_home.h"
#include "support/command_on_runtime.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/file_call_seam.h"
#include "support/killed_recording.h"
#include "support/record_holder.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::killed_recording;
using testing_support::RecordHolder;
using testing_support::write_file;

class RecordingFinish : public testing::Test {
  protected:
    RecordingFinish() : runtime(2, 2), app(runtime, hooks()) {
        app_test::home_with_library(env, tmp, app);
        app.manage(notices);
        app.manage(records);
        app::connect_recording_completion(app);
    }
    ~RecordingFinish() override { runtime.shutdown(); }

    core::App::Hooks hooks() {
        core::App::Hooks hooks;
        hooks.emit = [this](std::string_view event, const core::Json& payload) {
            if (event != "recording:settled")
                return;
            std::lock_guard lock(settled_mutex);
            settled_events.push_back(payload);
        };
        return hooks;
    }
    // The "recording:settled" events sent for the capture so far.
    // The settlements sent for the recording, once the first came (it is
    // sent just after its record goes).
    std::vector<core::Json> settled_of(std::uint64_t capture_id) {
        testing_support::eventually([&] { return !sent_for(capture_id).empty(); });
        return sent_for(capture_id);
    }
    std::vector<core::Json> sent_for(std::uint64_t capture_id) {
        std::lock_guard lock(settled_mutex);
        std::vector<core::Json> events;
        for (const auto& event : settled_events) {
            if (event.value("captureId", std::uint64_t{0}) == capture_id)
                events.push_back(event);
        }
        return events;
    }
    std::optional<library::MeetingRow> meeting_row(const std::string& id) {
        for (auto& meeting : meetings()) {
            if (meeting.id == id)
                return meeting;
        }
        return std::nullopt;
    }

    fs::path scratch_audio(const std::string& kind) {
        auto file = paths::capture_wav_path(kind);
        write_file(file, killed_recording());
        return file;
    }
    // Meeting `id` with its one live line "Hi.", stopped `seconds` long with
    // its mix written.
    void meeting_stopped_after_a_line(std::uint64_t id, std::int64_t seconds) {
        records->started(id, true, false, {scratch_audio("meeting")});
        records->line_delivered(id, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}});
        capture::RecordingRecords::Stopped stopped;
        stopped.files = {paths::temp_wav_path()};
        write_file(stopped.files.front(), killed_recording());
        stopped.duration_sec = seconds;
        records->stopped(id, std::move(stopped), records->generation());
    }
    core::CommandResult run(asio::awaitable<core::CommandResult> task) {
        return testing_support::run_command(runtime, std::move(task));
    }
    std::vector<library::DictationRow> dictations() {
        auto db = app.state<core::Db>()->lock();
        auto rows = library::list_dictations(*db);
        EXPECT_TRUE(rows.ok());
        return rows ? std::move(rows).value() : std::vector<library::DictationRow>{};
    }
    std::vector<library::MeetingRow> meetings() {
        auto db = app.state<core::Db>()->lock();
        auto rows = library::list_meetings(*db);
        EXPECT_TRUE(rows.ok());
        return rows ? std::move(rows).value() : std::vector<library::MeetingRow>{};
    }
    // The meeting's lines as the page shows them (the engine's leading space
    // goes).
    std::vector<std::string> meeting_lines(const std::string& id) {
        auto db = app.state<core::Db>()->lock();
        auto meeting = library::load_meeting(*db, id);
        std::vector<std::string> lines;
        if (!meeting || !*meeting)
            return lines;
        for (const auto& segment : (*meeting)->segments)
            lines.push_back(segment.text.substr(segment.text.starts_with(' ') ? 1 : 0));
        return lines;
    }
    std::vector<fs::path> kept() const {
        return testing_support::files_in(tmp / "export" / "Recordings");
    }
    std::vector<fs::path> scratch() const { return testing_support::files_in(paths::temp_dir()); }
    // The dictations' exported copies.
    std::vector<fs::path> exported() const {
        return testing_support::files_in(tmp / "export" / "Transcripts");
    }
    // What the user was told: waits for a notice when one is due (it comes
    // once the recording is completed).
    std::vector<std::string> told(bool due) {
        std::vector<std::string> taken;
        testing_support::eventually([&] {
            for (auto& notice : notices->take())
                taken.push_back(std::move(notice));
            return !due || !taken.empty();
        });
        return taken;
    }
    // What the next start does with the records on disk.
    app::EarlierRecords complete_earlier(std::vector<fs::path> journals) {
        std::promise<app::EarlierRecords> done;
        runtime.spawn([](core::App& app, std::vector<fs::path> journals,
                         std::promise<app::EarlierRecords>& done) -> asio::awaitable<void> {
            done.set_value(co_await app::complete_earlier_records(app, std::move(journals)));
        }(app, std::move(journals), done));
        return done.get_future().get();
    }
    // An earlier run's record of a stopped recording: a dictation with its
    // text, or a meeting with its raw audio and one live line, whose
    // transcript was cut short (its audio is kept).
    capture::RecordingJournal earlier_record(const std::string& kind) {
        capture::RecordingJournal journal;
        journal.file = capture::new_journal_path();
        journal.kind = kind;
        journal.started_at = "2026-12-16T10:00:00.000+00:00";
        journal.stopped = true;
        journal.live_finished = true;
        journal.live_complete = kind == "dictation";
        if (kind == "dictation")
            journal.text = " Hello there.";
        else
            journal.raw = {scratch_audio("meeting")};
        EXPECT_TRUE(capture::write_journal(journal).ok());
        if (kind == "meeting") {
            EXPECT_TRUE(capture::append_journal_line(
                            journal, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}})
                            .ok());
        }
        return journal;
    }
    // The application ends: the next run's registry knows nothing of this
    // run's records but what is on disk.
    void next_run() {
        records = std::make_shared<capture::RecordingRecords>();
        app.manage(records);
        app::connect_recording_completion(app);
    }
    // Waits until every record of this run is settled.
    bool settled() {
        return testing_support::eventually([&] { return records->open_count() == 0; });
    }

    std::mutex settled_mutex;
    std::vector<core::Json> settled_events;
    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    core::Runtime runtime;
    core::App app;
    std::shared_ptr<core::UserNotices> notices = std::make_shared<core::UserNotices>();
    std::shared_ptr<capture::RecordingRecords> records =
        std::make_shared<capture::RecordingRecords>();
};

TEST_F(RecordingFinish, ADictationEndsAsOneRowOrKeptAudioWhateverTheOrder) {
    // The steps: "asked" (the page asks for the stop: its generation is
    // noted), "stopped" / "silent" / "stop failed" (the stop ends),
    // "transcribing", "text" / "no text" / "failed" (the transcription's
    // end), "saved" (the page's save, carrying the capture id), "released"
    // (the page discards it), "lost" (the page is lost), "adopted" (a new
    // page takes the recording over).
    // A row whose words no page took (its page was lost as they were made)
    // is typed, or, where nothing can type (here: no main loop), told.
    enum class End { Row, Kept, Nothing, RowTold };
    struct Case {
        std::string name;
        std::vector<std::string> steps;
        End end;
    };
    const Case cases[] = {
        {"saved by its page", {"asked", "stopped", "transcribing", "text", "saved"}, End::Row},
        {"saved before the stop ended",
         {"asked", "transcribing", "text", "saved", "stopped"},
         End::Row},
        {"page lost while it transcribed",
         {"asked", "stopped", "transcribing", "lost", "text"},
         End::RowTold},
        {"page lost with its text waiting",
         {"asked", "stopped", "transcribing", "text", "lost"},
         End::Row},
        {"the lost page's save lands late",
         {"asked", "stopped", "transcribing", "text", "lost", "saved"},
         End::Row},
        {"saved, then the page lost",
         {"asked", "stopped", "transcribing", "text", "saved", "lost"},
         End::Row},
        {"page lost before the stop was asked: the new page saves it",
         {"lost", "adopted", "asked", "stopped", "transcribing", "text", "saved"},
         End::Row},
        {"page lost while the stop ran", {"asked", "lost", "stopped"}, End::Kept},
        {"page lost before its transcription began", {"asked", "stopped", "lost"}, End::Kept},
        {"its transcription failed", {"asked", "stopped", "transcribing", "failed"}, End::Kept},
        {"its stop failed", {"asked", "stop failed"}, End::Kept},
        {"no speech", {"asked", "silent"}, End::Nothing},
        {"cancelled while it recorded", {"released", "asked", "stopped"}, End::Nothing},
        {"cancelled while it transcribed",
         {"asked", "stopped", "transcribing", "released", "text"},
         End::Nothing},
        {"silence verdict or empty text",
         {"asked", "stopped", "transcribing", "text", "released"},
         End::Nothing},
        {"transcribed to nothing, page lost",
         {"asked", "stopped", "transcribing", "no text", "lost"},
         End::Nothing},
    };
    std::uint64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const auto rows_before = dictations().size();
        const auto kept_before = kept().size();
        const auto exported_before = exported().size();
        const fs::path raw = scratch_audio("dictation");
        const fs::path normalised = paths::temp_wav_path();
        records->started(id, false, false, {raw});
        std::uint64_t asked_in = 0;
        auto stop = [&](bool has_speech, bool failed) {
            capture::RecordingRecords::Stopped stopped;
            if (!failed) {
                write_file(normalised, killed_recording());
                std::filesystem::remove(raw);
                stopped.files = {normalised};
            }
            stopped.has_speech = has_speech;
            stopped.failed = failed;
            records->stopped(id, std::move(stopped), asked_in);
        };
        for (const auto& step : c.steps) {
            if (step == "asked")
                asked_in = records->generation();
            else if (step == "stopped")
                stop(true, false);
            else if (step == "silent")
                stop(false, false);
            else if (step == "stop failed")
                stop(true, true);
            else if (step == "transcribing")
                records->transcribing(id);
            else if (step == "text")
                records->transcribed(id, "Hello there.");
            else if (step == "no text")
                records->transcribed(id, " ");
            else if (step == "failed")
                records->transcription_failed(id);
            else if (step == "saved")
                ASSERT_TRUE(run(api::library_api::save_dictation(app, app.state<core::Db>(),
                                                                 "Hello there.", id))
                                .ok());
            else if (step == "released")
                records->released(id);
            else if (step == "lost")
                records->page_lost();
            else if (step == "adopted")
                records->adopted(id);
        }
        ASSERT_TRUE(settled());
        const bool row = c.end == End::Row || c.end == End::RowTold;
        EXPECT_EQ(dictations().size(), rows_before + (row ? 1 : 0));
        EXPECT_EQ(kept().size(), kept_before + (c.end == End::Kept ? 1 : 0));
        const auto told_now = told(c.end == End::Kept || c.end == End::RowTold);
        if (c.end == End::Kept) {
            EXPECT_EQ(told_now,
                      std::vector<std::string>{"A dictation was interrupted before its words were "
                                               "transcribed: its recording is in Recordings"});
        } else if (c.end == End::RowTold) {
            EXPECT_EQ(told_now,
                      std::vector<std::string>{
                          "A dictation was interrupted: its words are saved in the Library"});
        } else {
            EXPECT_TRUE(told_now.empty()) << told_now.front();
        }
        EXPECT_TRUE(scratch().empty()) << scratch().front();
        // The page hears once what it came to.
        const auto events = settled_of(id);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front()["kind"], "dictation");
        EXPECT_EQ(events.front()["row"].is_string(), row);
        EXPECT_EQ(events.front()["audioPath"].is_string(), c.end == End::Kept);
        if (row) {
            EXPECT_TRUE(
                testing_support::eventually([&] { return exported().size() > exported_before; }));
        }
    }
    // Whoever saved a row, and however many saves of it came, it has one
    // exported copy (a late save's copy would have come by now).
    EXPECT_EQ(exported().size(), dictations().size());
}

TEST_F(RecordingFinish, AMeetingEndsAsOneRowWithEveryLineWhateverTheOrder) {
    // The steps: "line" (a live line goes out), "stopped", "saved" (the
    // page saves the lines it has, carrying the capture id), "appended" (the
    // page appends the finishing lines it has not saved), "finished" /
    // "cut short" (the live transcript ends whole or with its last 37.5 s not
    // transcribed), "cut short by 90 s" (more than the meeting's 61 s: both
    // channels' seconds added up), "marked" (the page marks its row as
    // missing 40 s), "lost", "adopted", "completed" (the application is done
    // with it), "deleted" (the user deletes its row). "stopped, kept": the
    // user keeps meeting audio, which the stop hands on for the application
    // to keep. The row says how much of
    // the meeting was never transcribed and links the audio kept; the user
    // is told when no page was left to show it.
    struct Case {
        std::string name;
        std::vector<std::string> steps;
        bool audio_kept = false;
        double untranscribed = 0;
        bool told = audio_kept;
    };
    const Case cases[] = {
        {"saved and finished by its page",
         {"line", "line", "stopped", "saved", "line", "appended", "finished"}},
        {"page lost after the stop, before its save",
         {"line", "line", "stopped", "lost", "line", "finished"}},
        {"page lost while the transcript finished",
         {"line", "line", "stopped", "saved", "lost", "line", "finished"}},
        {"page lost after the transcript finished, before the last lines were appended",
         {"line", "line", "stopped", "saved", "line", "finished", "lost"}},
        {"a new page adopts it and saves it",
         {"line", "lost", "adopted", "line", "stopped", "saved", "line", "appended", "finished"}},
        {"the lost page's save lands after the application saved it",
         {"line", "line", "stopped", "lost", "line", "finished", "saved"}},
        {"the lost page's last append lands after the application appended its lines",
         {"line", "line", "stopped", "saved", "line", "line", "finished", "lost", "completed",
          "appended"}},
        {"cut short with its page lost: the audio is kept",
         {"line", "line", "stopped", "lost", "line", "cut short"},
         true,
         37.5},
        {"saved by its page, cut short, page lost before the last lines were appended",
         {"line", "line", "stopped", "saved", "line", "cut short", "lost"},
         true,
         37.5},
        {"the page marked more missing than the application learnt: the larger stays",
         {"line", "line", "stopped", "saved", "line", "cut short", "marked", "lost"},
         true,
         40},
        {"finished by its living page, cut short: the audio no line holds is kept and linked",
         {"line", "line", "stopped", "saved", "line", "appended", "cut short"},
         true,
         37.5,
         false},
        {"a living page's append lands after the transcript was cut short",
         {"line", "line", "stopped", "saved", "line", "cut short", "appended"},
         true,
         37.5,
         false},
        {"audio kept: the application keeps and links it once the page is done",
         {"line", "stopped, kept", "saved", "line", "appended", "finished"},
         true,
         0,
         false},
        {"audio kept, page lost before its save",
         {"line", "stopped, kept", "lost", "line", "finished"},
         true,
         0,
         false},
        {"cut short by more than it lasted: the meeting's seconds, no more",
         {"line", "stopped", "lost", "line", "cut short by 90 s"},
         true,
         61},
    };
    std::uint64_t id = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::vector<std::string> rows_before;
        for (const auto& meeting : meetings())
            rows_before.push_back(meeting.id);
        const auto kept_before = kept().size();
        const fs::path mic = scratch_audio("meeting");
        const fs::path system = scratch_audio("meeting");
        const bool keep_audio =
            std::find(c.steps.begin(), c.steps.end(), "stopped, kept") != c.steps.end();
        records->started(id, true, keep_audio, {mic, system});
        int delivered = 0;
        int saved_lines = 0;
        std::optional<std::string> row;
        std::vector<std::string> all_lines;
        // The page holds the (0-based) line `i` as it went out, shaped by the
        // page: the engine's leading space goes.
        auto page_line = [&all_lines](int i) {
            return library::SegmentInput{(i + 1) * 100, (i + 1) * 100 + 90, 0, all_lines[i]};
        };
        for (const auto& step : c.steps) {
            if (step == "line") {
                std::string text = "Line " + std::to_string(++delivered) + ".";
                all_lines.push_back(text);
                records->line_delivered(id, core::Json{{"startCs", delivered * 100},
                                                       {"stopCs", delivered * 100 + 90},
                                                       {"text", " " + text},
                                                       {"speaker", 0}});
            } else if (step == "stopped" || step == "stopped, kept") {
                capture::RecordingRecords::Stopped stopped;
                const fs::path mix = paths::temp_wav_path();
                write_file(mix, killed_recording());
                stopped.files = {mix};
                stopped.duration_sec = 61;
                records->stopped(id, std::move(stopped), records->generation());
            } else if (step == "saved") {
                library::MeetingInput meeting;
                meeting.title = "A meeting";
                for (int i = 0; i < delivered; ++i)
                    meeting.segments.push_back(page_line(i));
                saved_lines = delivered;
                auto answer = run(api::library_api::save_meeting_and_export(
                    app, app.state<core::Db>(), meeting, id));
                ASSERT_TRUE(answer.ok());
                row = answer.value().get<std::string>();
            } else if (step == "appended") {
                std::vector<library::SegmentInput> owed;
                for (int i = saved_lines; i < delivered; ++i)
                    owed.push_back(page_line(i));
                saved_lines = delivered;
                ASSERT_TRUE(run(api::library_api::append_meeting_lines(app, app.state<core::Db>(),
                                                                       *row, owed))
                                .ok());
            } else if (step == "finished" || step == "cut short") {
                records->live_finished(id, step == "finished", 37.5);
            } else if (step == "cut short by 90 s") {
                records->live_finished(id, false, 90);
            } else if (step == "marked") {
                ASSERT_TRUE(run(api::library_api::mark_meeting_untranscribed(
                                    app, app.state<core::Db>(), *row, 40))
                                .ok());
            } else if (step == "lost") {
                records->page_lost();
            } else if (step == "adopted") {
                records->adopted(id);
            } else if (step == "completed") {
                ASSERT_TRUE(settled());
            }
        }
        ASSERT_TRUE(settled());
        // One new row, holding every line once, in order.
        std::vector<std::string> added;
        for (const auto& meeting : meetings()) {
            if (std::find(rows_before.begin(), rows_before.end(), meeting.id) == rows_before.end())
                added.push_back(meeting.id);
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(meeting_lines(added.front()), all_lines);
        EXPECT_EQ(kept().size(), kept_before + (c.audio_kept ? 1 : 0));
        // The notice comes once the application is done with the recording.
        const auto told_now = told(c.told);
        const auto stored = meeting_row(added.front());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->untranscribed_sec, c.untranscribed);
        // The audio kept is the row's, whoever saved the row.
        EXPECT_EQ(stored->audio_path.has_value(), c.audio_kept);
        if (stored->audio_path)
            EXPECT_TRUE(fs::exists(*stored->audio_path)) << *stored->audio_path;
        const auto events = settled_of(id);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front()["row"], added.front());
        EXPECT_EQ(events.front()["audioPath"].is_string(), c.audio_kept);
        EXPECT_EQ(events.front()["untranscribedSec"], c.untranscribed);
        EXPECT_EQ(events.front()["deleted"], false);
        if (c.told)
            EXPECT_EQ(told_now, std::vector<std::string>{
                                    "A meeting was interrupted: it is in the Library as far as it "
                                    "was transcribed, and its recording is in Recordings"});
        else
            EXPECT_TRUE(told_now.empty()) << told_now.front();
        for (const auto& file : scratch())
            EXPECT_FALSE(capture::is_journal_name(file.filename().string())) << file;
        // A completion that a late save of the page overtook may still be
        // removing the files it was given.
        EXPECT_TRUE(testing_support::eventually([] {
            std::error_code ec;
            fs::remove_all(paths::temp_dir(), ec);
            return !ec;
        }));
    }
}

// Two saves of one meeting: a lost page's save still under way, and the
// application's save of the whole meeting, which found no row when it looked.
// Whichever lands second finds the row and stores the lines it lacks, once.
TEST_F(RecordingFinish, TheSecondSaveOfAMeetingStoresTheLinesItsRowLacks) {
    const std::vector<std::string> texts = {"One.", "Two.", "Three."};
    auto meeting_of = [&texts](std::size_t lines) {
        library::MeetingInput meeting;
        meeting.title = "A meeting";
        for (std::size_t i = 0; i < lines; ++i)
            meeting.segments.push_back({static_cast<std::int64_t>(i) * 100,
                                        static_cast<std::int64_t>(i) * 100 + 90, 0, texts[i]});
        return meeting;
    };
    struct Case {
        std::string name;
        std::size_t first, second;
    };
    const Case cases[] = {
        {"the page's save lands first", 2, 3},
        {"the application's save lands first", 3, 2},
    };
    std::uint64_t id = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        records->started(id, true, false, {});
        auto first = run(api::library_api::save_meeting_and_export(app, app.state<core::Db>(),
                                                                   meeting_of(c.first), id));
        auto second = run(api::library_api::save_meeting_and_export(app, app.state<core::Db>(),
                                                                    meeting_of(c.second), id));
        ASSERT_TRUE(first.ok() && second.ok());
        EXPECT_EQ(first.value(), second.value());
        EXPECT_EQ(meeting_lines(first.value().get<std::string>()), texts);
        records->completed(id);
    }
}

// The page's save of a meeting hands the meeting to its completion, which
// brings the row's export up to date while the save still runs: the meeting
// has one export, whichever of the two writes it first.
TEST_F(RecordingFinish, AMeetingSavedAsItsCompletionExportsItHasOneExport) {
    for (std::uint64_t id = 321; id <= 323; ++id) {
        SCOPED_TRACE(id);
        meeting_stopped_after_a_line(id, 3);
        records->live_finished(id, true, 0);
        std::promise<void> completion_exported;
        records->set_completer([&](std::uint64_t, capture::RecordingJournal journal) {
            std::thread([this, row = *journal.row, &completion_exported] {
                {
                    auto db = app.state<core::Db>()->lock();
                    auto place = library::ExportPlace::of(*paths::export_dirs(), std::nullopt);
                    EXPECT_TRUE(library::resync_meeting_files(*db, row, place).ok());
                }
                completion_exported.set_value();
            }).detach();
        });
        library::MeetingInput meeting;
        meeting.title = "Weekly " + std::to_string(id);
        meeting.segments.push_back({0, 90, 0, "Hi."});
        ASSERT_TRUE(
            run(api::library_api::save_meeting_and_export(app, app.state<core::Db>(), meeting, id))
                .ok());
        completion_exported.get_future().get();
        records->completed(id);
    }
    const auto files = exported();
    EXPECT_EQ(files.size(), 3u) << testing::PrintToString(files);
}

}  // namespace

namespace {

// What an earlier run left: the record of a recording whose row was stored
// (or not) just before the kill that kept the record from saying so. The
// next start finds the row its record named and stores no second one; a row
// that never got stored is stored under that id.
TEST_F(RecordingFinish, TheNextStartFindsTheRowARecordNamedAndStoresNoSecond) {
    struct Case {
        std::string name;
        std::string kind;
        bool row_stored;
    };
    const Case cases[] = {
        {"a meeting stored before the kill", "meeting", true},
        {"a meeting whose store never happened", "meeting", false},
        {"a dictation stored before the kill", "dictation", true},
        {"a dictation whose store never happened", "dictation", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string row = "row-" + std::to_string(++n);
        capture::RecordingJournal journal;
        journal.file = capture::new_journal_path();
        journal.kind = c.kind;
        journal.started_at = "2026-12-16T10:00:00.000+00:00";
        journal.stopped = true;
        journal.live_finished = true;
        journal.live_complete = true;
        journal.row = row;
        journal.row_lines = 1;
        if (c.kind == "dictation")
            journal.text = " Hello there.";
        ASSERT_TRUE(capture::write_journal(journal).ok());
        if (c.kind == "meeting") {
            for (int i = 1; i <= 2; ++i) {
                ASSERT_TRUE(capture::append_journal_line(
                                journal, core::Json{{"startCs", i * 100},
                                                    {"stopCs", i * 100 + 90},
                                                    {"text", "Line " + std::to_string(i) + "."}})
                                .ok());
            }
        }
        if (c.row_stored) {
            auto db = app.state<core::Db>()->lock();
            if (c.kind == "meeting") {
                library::MeetingInput meeting;
                meeting.id = row;
                meeting.title = "Saved by its page";
                meeting.segments.push_back({100, 190, std::nullopt, "Line 1."});
                ASSERT_TRUE(library::insert_meeting(*db, meeting).ok());
            } else {
                ASSERT_TRUE(library::insert_dictation(*db, "Hello there.", std::nullopt, row).ok());
            }
        }
        const auto meetings_before = meetings().size();
        const auto dictations_before = dictations().size();
        std::promise<void> done;
        runtime.spawn([](core::App& app, std::vector<fs::path> records,
                         std::promise<void>& done) -> asio::awaitable<void> {
            co_await app::complete_earlier_records(app, std::move(records));
            done.set_value();
        }(app, {journal.file}, done));
        done.get_future().wait();
        if (c.kind == "meeting") {
            EXPECT_EQ(meetings().size(), meetings_before + (c.row_stored ? 0 : 1));
            EXPECT_EQ(meeting_lines(row), (std::vector<std::string>{"Line 1.", "Line 2."}));
        } else {
            EXPECT_EQ(dictations().size(), dictations_before + (c.row_stored ? 0 : 1));
        }
        EXPECT_FALSE(fs::exists(journal.file));
    }
}

// A quit or kill while a meeting's transcript still finished: its record
// says what the finish still owed when it stopped, and the next start marks
// the row that much cut short, whether the page had stored it or not.
TEST_F(RecordingFinish, AMeetingWhoseFinishWasCutOffIsMarkedCutShortAtTheNextStart) {
    for (const bool saved_by_page : {true, false}) {
        SCOPED_TRACE(saved_by_page ? "saved by its page" : "never saved");
        const std::uint64_t id = saved_by_page ? 301 : 302;
        const auto exported_before = exported();
        meeting_stopped_after_a_line(id, 300);
        std::optional<std::string> row;
        if (saved_by_page) {
            library::MeetingInput meeting;
            meeting.title = "A meeting";
            meeting.segments.push_back({0, 90, std::nullopt, "Hi."});
            auto answer = run(
                api::library_api::save_meeting_and_export(app, app.state<core::Db>(), meeting, id));
            ASSERT_TRUE(answer.ok());
            row = answer.value().get<std::string>();
        }
        records->live_owing(id, 120);
        records->line_delivered(id,
                                core::Json{{"startCs", 100}, {"stopCs", 190}, {"text", "Yes."}});
        records->live_owing(id, 45.5);
        // The application ends here: what is on disk is all the next start has.
        std::vector<fs::path> journals = capture::find_journals();
        ASSERT_EQ(journals.size(), 1u);
        next_run();

        std::vector<std::string> before;
        for (const auto& meeting : meetings())
            before.push_back(meeting.id);
        complete_earlier(journals);

        std::optional<library::MeetingRow> completed;
        for (const auto& meeting : meetings()) {
            const bool added = std::find(before.begin(), before.end(), meeting.id) == before.end();
            if (row ? meeting.id == *row : added)
                completed = meeting;
        }
        EXPECT_EQ(meetings().size(), before.size() + (saved_by_page ? 0 : 1));
        ASSERT_TRUE(completed);
        EXPECT_EQ(meeting_lines(completed->id), (std::vector<std::string>{"Hi.", "Yes."}));
        EXPECT_EQ(completed->untranscribed_sec, 45.5);
        // Its exported copy says so too, whoever exported it first.
        std::size_t copies = 0;
        for (const auto& file : exported()) {
            if (std::find(exported_before.begin(), exported_before.end(), file) !=
                exported_before.end())
                continue;
            const std::string text = testing_support::read_file(file);
            ++copies;
            EXPECT_NE(text.find("cut short"), std::string::npos) << file << "\n" << text;
        }
        EXPECT_EQ(copies, 1u);
        EXPECT_FALSE(fs::exists(journals.front()));
        fs::remove_all(paths::temp_dir());
    }
}

// The application ended before the meeting's live transcript ended and
// before its finish said what it still owed: the next start stores the
// meeting as long as its audio, cut short by the part of it no line reached.
TEST_F(RecordingFinish, AMeetingWhoseTranscriptNeverEndedIsStoredAsLongAsItsAudioAndCutShort) {
    struct Case {
        const char* name;
        bool stopped;
        std::int64_t audio_secs;
        std::int64_t last_line_stop_cs;
    };
    const Case cases[] = {
        {"ended while it recorded", false, 20, 500},
        {"ended before its finish reported", true, 30, 750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t id = c.stopped ? 311 : 312;
        const auto frames = static_cast<std::uint32_t>(c.audio_secs * 16000);
        const fs::path raw = paths::capture_wav_path("meeting");
        write_file(raw, killed_recording(c.stopped ? 1600 : frames));
        records->started(id, true, false, {raw});
        records->line_delivered(id, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}});
        records->line_delivered(
            id, core::Json{{"startCs", 100}, {"stopCs", c.last_line_stop_cs}, {"text", "Yes."}});
        if (c.stopped) {
            capture::RecordingRecords::Stopped stopped;
            stopped.files = {paths::temp_wav_path()};
            write_file(stopped.files.front(), killed_recording(frames));
            ASSERT_TRUE(audio::patch_wav_header_to_length(stopped.files.front()).ok());
            stopped.duration_sec = c.audio_secs;
            records->stopped(id, std::move(stopped), records->generation());
        }
        std::vector<fs::path> journals = capture::find_journals();
        ASSERT_EQ(journals.size(), 1u);
        next_run();
        const auto before = meetings().size();

        complete_earlier(journals);

        ASSERT_EQ(meetings().size(), before + 1);
        const auto meeting = meetings().front();
        EXPECT_EQ(meeting_lines(meeting.id), (std::vector<std::string>{"Hi.", "Yes."}));
        EXPECT_EQ(meeting.duration_sec, c.audio_secs);
        EXPECT_DOUBLE_EQ(meeting.untranscribed_sec,
                         static_cast<double>(c.audio_secs) - c.last_line_stop_cs / 100.0);
        EXPECT_TRUE(meeting.audio_path) << "its audio is kept and linked";
        fs::remove_all(paths::temp_dir());
    }
}

// A meeting whose stop could hand nothing on (its scratch disk full) leaves
// its two raw channels to its record: its completion, by this run or the
// next start, keeps them as one file in Recordings, made there (the scratch
// disk has no room for a mix), linked to its row, and nothing of them is
// left in scratch nor hidden in Recordings.
TEST_F(RecordingFinish, AMeetingWhoseStopHandedOnNothingIsKeptAsOneMixOfItsChannels) {
    struct Case {
        const char* name;
        bool next_start;
    };
    const Case cases[] = {{"completed in its run", false}, {"completed at the next start", true}};
    std::uint64_t id = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::SmallTmpfs disk(1024 * 1024);
        ORVEL_REQUIRE_TMPFS(disk);
        env.set("XDG_CACHE_HOME", disk.path().string());
        ++id;
        const fs::path mic = paths::capture_wav_path("meeting");
        const fs::path system = paths::capture_wav_path("meeting");
        write_file(mic, killed_recording(3 * 16000));
        write_file(system, killed_recording(2 * 16000));
        records->started(id, true, false, {mic, system});
        records->line_delivered(id, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}});
        testing_support::fill_up(disk.path());
        capture::RecordingRecords::Stopped stopped;
        stopped.duration_sec = 3;
        ASSERT_TRUE(records->stopped(id, std::move(stopped), records->generation()));
        records->live_finished(id, false, 2.1);
        const auto journals = capture::find_journals();
        ASSERT_EQ(journals.size(), 1u);
        const auto before = meetings().size();
        if (c.next_start) {
            next_run();
            complete_earlier(journals);
        } else {
            records->page_lost();
            ASSERT_TRUE(settled());
        }

        ASSERT_EQ(meetings().size(), before + 1);
        const auto meeting = meetings().front();
        EXPECT_EQ(meeting_lines(meeting.id), std::vector<std::string>{"Hi."});
        std::vector<fs::path> kept;
        for (const auto& file : fs::directory_iterator(tmp / "export" / "Recordings"))
            kept.push_back(file.path());
        ASSERT_EQ(kept.size(), 1u) << "one file of the meeting's channels";
        ASSERT_TRUE(meeting.audio_path);
        EXPECT_EQ(fs::path(*meeting.audio_path), kept.front());
        // A stereo WAV as long as the longer channel: both are in it.
        const std::string wav = testing_support::read_file(kept.front());
        ASSERT_GE(wav.size(), 44u + 3 * 16000 * 2 * 2) << "the mix is cut short";
        EXPECT_EQ(static_cast<int>(wav[22]), 2) << "channels";
        EXPECT_FALSE(fs::exists(mic));
        EXPECT_FALSE(fs::exists(system));
        EXPECT_EQ(capture::find_journals(), std::vector<fs::path>{});
        fs::remove_all(tmp / "export" / "Recordings");
    }
}

// A start whose library another program holds locked: an earlier run's
// record that cannot be stored then is stored once the lock goes, in the
// same run, as the row its record named, its audio kept once, and its files
// are left alone meanwhile.
TEST_F(RecordingFinish, AnEarlierRecordTheLockedLibraryRefusedIsStoredOnceTheLockGoes) {
    for (const std::string kind : {"dictation", "meeting"}) {
        SCOPED_TRACE(kind);
        const capture::RecordingJournal journal = earlier_record(kind);
        const auto meetings_before = meetings().size();
        const auto dictations_before = dictations().size();

        auto lock = sqlite::Connection::open(tmp / "data" / "com.orvel.app" / "halvorn.db", 5000);
        ASSERT_TRUE(lock.ok());
        ASSERT_TRUE(lock->exec("BEGIN EXCLUSIVE;").ok());
        const app::EarlierRecords earlier = complete_earlier({journal.file});
        EXPECT_NE(std::find(earlier.held.begin(), earlier.held.end(), journal.file),
                  earlier.held.end())
            << "its files are left alone while it waits";
        EXPECT_TRUE(fs::exists(journal.file));
        // The row it is to be stored as is named in its record before any
        // store is tried: a start cut off after the store finds that row at
        // the next start instead of storing a second.
        auto waiting = capture::read_journal(journal.file);
        ASSERT_TRUE(waiting.ok());
        ASSERT_TRUE(waiting->row) << "the record names no row while its store is tried";
        ASSERT_TRUE(lock->exec("COMMIT;").ok());

        EXPECT_TRUE(testing_support::eventually(
            [&] {
                return meetings().size() + dictations().size() ==
                       meetings_before + dictations_before + 1;
            },
            std::chrono::seconds(60)));
        EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(journal.file); }));
        EXPECT_EQ(meetings().size() + dictations().size(), meetings_before + dictations_before + 1);
        const std::string stored =
            kind == "dictation" ? dictations().front().id : meetings().front().id;
        EXPECT_EQ(stored, *waiting->row);
        EXPECT_EQ(kept().size(), kind == "meeting" ? 1u : 0u)
            << "one kept copy, whatever the tries";
    }
}

// A start beside a running instance (one that missed its single-instance
// lock) finds that instance's records in scratch: a record another living
// process holds is left to it, and its files with it; once that process is
// gone, the next completion takes it and stores it once.
TEST_F(RecordingFinish, ARecordAnotherLivingProcessHoldsIsLeftToIt) {
    for (const std::string kind : {"dictation", "meeting"}) {
        SCOPED_TRACE(kind);
        const capture::RecordingJournal journal = earlier_record(kind);
        const auto rows_before = meetings().size() + dictations().size();
        const auto kept_before = kept().size();

        RecordHolder holder(journal.file, tmp / ("held-" + kind));
        const app::EarlierRecords earlier = complete_earlier({journal.file});
        for (const auto& file : journal.audio_files()) {
            EXPECT_NE(std::find(earlier.held.begin(), earlier.held.end(), file), earlier.held.end())
                << file << " is not left to the record's holder";
        }
        EXPECT_NE(std::find(earlier.held.begin(), earlier.held.end(), journal.file),
                  earlier.held.end());
        EXPECT_TRUE(fs::exists(journal.file)) << "the record was completed beside its holder";
        EXPECT_EQ(meetings().size() + dictations().size(), rows_before);
        EXPECT_EQ(kept().size(), kept_before);

        holder.end();
        complete_earlier({journal.file});
        EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(journal.file); }));
        EXPECT_EQ(meetings().size() + dictations().size(), rows_before + 1);
        EXPECT_FALSE(fs::exists(capture::record_lock_path(journal.file)))
            << "the lock file outlived its record";
    }
}

}  // namespace

namespace {

// A death after the page stored a meeting's row and before its finish ended
// (a quit during the finish, a kill during the stop): the next start links
// the audio no line holds to that row, beside its cut-short mark, and a
// meeting killed while it recorded keeps one file holding both channels.
TEST_F(RecordingFinish, TheNextStartLinksTheAudioOfARowThePageStored) {
    struct Case {
        std::string name;
        bool stopped;  // else killed while it recorded: two raw channels
    };
    const Case cases[] = {
        {"stopped, its finish cut off", true},
        {"killed while it recorded", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string row = "stored-by-page-" + std::to_string(++n);
        capture::RecordingJournal journal;
        journal.file = capture::new_journal_path();
        journal.kind = "meeting";
        journal.started_at = "2026-12-16T10:00:00.000+02:00";
        journal.row = row;
        journal.row_lines = 1;
        journal.raw = {scratch_audio("meeting"), scratch_audio("meeting")};
        if (c.stopped) {
            journal.stopped = true;
            journal.audio = {paths::temp_wav_path()};
            write_file(journal.audio.front(), killed_recording(16000 * 60));
            ASSERT_TRUE(audio::patch_wav_header_to_length(journal.audio.front()).ok());
            journal.duration_sec = 60;
            journal.untranscribed_sec = 41;
        }
        ASSERT_TRUE(capture::write_journal(journal).ok());
        ASSERT_TRUE(capture::append_journal_line(
                        journal, core::Json{{"startCs", 100}, {"stopCs", 190}, {"text", "Line 1."}})
                        .ok());
        {
            auto db = app.state<core::Db>()->lock();
            library::MeetingInput meeting;
            meeting.id = row;
            meeting.title = "Saved by its page";
            meeting.segments.push_back({100, 190, std::nullopt, "Line 1."});
            ASSERT_TRUE(library::insert_meeting(*db, meeting).ok());
        }
        const auto kept_before = kept().size();

        complete_earlier({journal.file});

        const auto stored = meeting_row(row);
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->audio_path) << "the row links the audio kept for it";
        EXPECT_TRUE(fs::exists(*stored->audio_path));
        EXPECT_EQ(kept().size(), kept_before + 1) << "one file, holding every channel";
        if (c.stopped)
            EXPECT_EQ(stored->untranscribed_sec, 41);
        EXPECT_FALSE(fs::exists(journal.file));
        fs::remove_all(paths::temp_dir());
    }
}

// A meeting whose audio Recordings refuses (it is not a folder) is kept in
// the data folder's, and its user told where: whether it was kept because
// its transcript was cut short or because the user keeps audio.
TEST_F(RecordingFinish, AMeetingKeptInTheDataFolderIsToldWhereItIs) {
    const fs::path data_recordings = tmp / "data" / "com.orvel.app" / "Recordings";
    struct Case {
        std::string name;
        bool cut_short;  // else its transcript is whole and the user keeps audio
        std::string notice;
    };
    const Case cases[] = {
        {"cut short", true,
         "A meeting was interrupted: it is in the Library as far as it was transcribed, and its "
         "recording is in " +
             data_recordings.string()},
        {"kept as the user keeps audio", false,
         "A meeting's recording could not be kept in Recordings: it is in " +
             data_recordings.string()},
    };
    write_file(tmp / "export" / "Recordings", "not a folder");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture::RecordingJournal journal = earlier_record("meeting");
        journal.keep_audio = !c.cut_short;
        journal.live_complete = !c.cut_short;
        ASSERT_TRUE(capture::write_journal(journal).ok());

        complete_earlier({journal.file});

        ASSERT_EQ(meetings().size(), 1u);
        const auto stored = meetings().front();
        ASSERT_TRUE(stored.audio_path);
        EXPECT_EQ(fs::path(*stored.audio_path).parent_path(), data_recordings);
        EXPECT_EQ(told(true), std::vector<std::string>{c.notice});
        auto db = app.state<core::Db>()->lock();
        ASSERT_TRUE(library::delete_meeting(*db, stored.id).ok());
    }
}

// Rows the application stores are dated when the recording was made, in
// UTC as a page's save gives them (the library orders its rows by that
// text), however much later the start that stores them comes.
TEST_F(RecordingFinish, ARowTheApplicationStoresIsDatedAtItsRecordingInUtc) {
    for (const std::string kind : {"meeting", "dictation"}) {
        SCOPED_TRACE(kind);
        capture::RecordingJournal journal;
        journal.file = capture::new_journal_path();
        journal.kind = kind;
        journal.started_at = "2026-12-16T10:00:00.000+02:00";
        journal.stopped = true;
        journal.live_finished = true;
        journal.live_complete = true;
        journal.row = "created-in-utc-" + kind;
        if (kind == "dictation")
            journal.text = " Hello there.";
        ASSERT_TRUE(capture::write_journal(journal).ok());
        if (kind == "meeting") {
            ASSERT_TRUE(capture::append_journal_line(
                            journal, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}})
                            .ok());
        }
        complete_earlier({journal.file});
        std::optional<std::string> created_at;
        if (kind == "meeting") {
            if (auto stored = meeting_row(*journal.row))
                created_at = stored->created_at;
        } else {
            for (const auto& dictation : dictations()) {
                if (dictation.id == *journal.row)
                    created_at = dictation.created_at;
            }
        }
        EXPECT_EQ(created_at, "2026-12-16T08:00:00+00:00");
    }
}

// A meeting whose page's save the library refused (a full disk, a lock) and
// whose page is then lost is stored by the application under the title that
// page gave it, in this run or at the next start; "Recorded meeting" only
// when no page tried one.
TEST_F(RecordingFinish, TheApplicationStoresAMeetingUnderItsPagesTitle) {
    struct Case {
        std::string name;
        std::optional<std::string> page_title;
        bool next_start;
        std::string stored;
    };
    const Case cases[] = {
        {"the page's save was refused", "Weekly planning", false, "Weekly planning"},
        {"the page's save was refused, then the app died", "Weekly planning", true,
         "Weekly planning"},
        {"no page saved it", std::nullopt, false, "Recorded meeting"},
    };
    std::uint64_t id = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        meeting_stopped_after_a_line(id, 30);
        if (c.page_title) {
            auto lock =
                sqlite::Connection::open(tmp / "data" / "com.orvel.app" / "halvorn.db", 5000);
            ASSERT_TRUE(lock.ok());
            ASSERT_TRUE(lock->exec("BEGIN EXCLUSIVE;").ok());
            library::MeetingInput meeting;
            meeting.title = *c.page_title;
            meeting.segments.push_back({0, 90, std::nullopt, "Hi."});
            auto saved = run(
                api::library_api::save_meeting_and_export(app, app.state<core::Db>(), meeting, id));
            ASSERT_FALSE(saved.ok()) << "the locked library stored the page's save";
            ASSERT_TRUE(lock->exec("COMMIT;").ok());
        }
        std::vector<std::string> before;
        for (const auto& row : meetings())
            before.push_back(row.id);
        if (c.next_start) {
            records->live_owing(id, 5);
            const auto journals = capture::find_journals();
            ASSERT_EQ(journals.size(), 1u);
            next_run();
            complete_earlier(journals);
        } else {
            // Its page is lost: the application finishes it in this run.
            records->live_finished(id, true, 0);
            records->page_lost();
            ASSERT_TRUE(settled());
        }
        std::vector<std::string> titles;
        for (const auto& row : meetings()) {
            if (std::find(before.begin(), before.end(), row.id) == before.end())
                titles.push_back(row.title);
        }
        EXPECT_EQ(titles, std::vector<std::string>{c.stored});
        fs::remove_all(paths::temp_dir());
    }
}

// A meeting the user deletes while it still finishes stays deleted: the
// page's append answers that the meeting is not found, the recording
// settles as deleted, and no start stores it again, whether the
// application heard of the deletion or died first.
TEST_F(RecordingFinish, AMeetingDeletedWhileItFinishesStaysDeleted) {
    for (const bool dies_first : {false, true}) {
        SCOPED_TRACE(dies_first ? "the application dies before its finish ends" : "one run");
        const std::uint64_t id = dies_first ? 401 : 400;
        meeting_stopped_after_a_line(id, 30);
        library::MeetingInput meeting;
        meeting.title = "A meeting";
        meeting.segments.push_back({0, 90, std::nullopt, "Hi."});
        auto saved =
            run(api::library_api::save_meeting_and_export(app, app.state<core::Db>(), meeting, id));
        ASSERT_TRUE(saved.ok());
        const std::string row = saved.value().get<std::string>();
        {
            auto db = app.state<core::Db>()->lock();
            ASSERT_TRUE(library::delete_meeting(*db, row).ok());
        }
        records->line_delivered(id,
                                core::Json{{"startCs", 100}, {"stopCs", 190}, {"text", "Yes."}});
        if (dies_first) {
            std::vector<fs::path> journals = capture::find_journals();
            ASSERT_EQ(journals.size(), 1u);
            next_run();
            complete_earlier(journals);
        } else {
            records->row_deleted(row);
            auto appended = run(api::library_api::append_meeting_lines(
                app, app.state<core::Db>(), row, {{100, 190, std::nullopt, "Yes."}}));
            ASSERT_FALSE(appended.ok());
            EXPECT_EQ(appended.error().code, "meeting_not_found");
            auto again = run(
                api::library_api::save_meeting_and_export(app, app.state<core::Db>(), meeting, id));
            ASSERT_FALSE(again.ok());
            EXPECT_EQ(again.error().code, "meeting_not_found");
            records->live_finished(id, false, 12);
            ASSERT_TRUE(settled());
            const auto events = settled_of(id);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events.front()["deleted"], true);
        }
        EXPECT_FALSE(meeting_row(row));
        EXPECT_TRUE(capture::find_journals().empty());
        fs::remove_all(paths::temp_dir());
    }
}

// A scratch disk that fills after a recording started: its record on disk
// stays as its start wrote it, while the page saves its row. The next start
// finds that row by the id the start named, and stores no second.
TEST_F(RecordingFinish, ARecordTheFullDiskKeptAsItStartedFindsItsRow) {
    for (const std::string kind : {"meeting", "dictation"}) {
        SCOPED_TRACE(kind);
        const std::uint64_t id = kind == "meeting" ? 500 : 501;
        records->started(id, kind == "meeting", false, {scratch_audio(kind)});
        const auto journals = capture::find_journals();
        ASSERT_EQ(journals.size(), 1u);
        const auto as_started = testing_support::read_file(journals.front());
        if (kind == "meeting") {
            records->line_delivered(id,
                                    core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}});
            library::MeetingInput meeting;
            meeting.title = "A meeting";
            meeting.segments.push_back({0, 90, std::nullopt, "Hi."});
            ASSERT_TRUE(run(api::library_api::save_meeting_and_export(app, app.state<core::Db>(),
                                                                      meeting, id))
                            .ok());
        } else {
            records->transcribed(id, "Hello there.");
            ASSERT_TRUE(run(api::library_api::save_dictation(app, app.state<core::Db>(),
                                                             "Hello there.", id))
                            .ok());
        }
        // Every write after the start was refused: the disk holds the first.
        write_file(journals.front(), as_started);
        const auto meetings_before = meetings().size();
        const auto dictations_before = dictations().size();
        next_run();

        complete_earlier(journals);

        EXPECT_EQ(meetings().size(), meetings_before);
        EXPECT_EQ(dictations().size(), dictations_before);
        fs::remove_all(paths::temp_dir());
    }
}

// The application quits while a dictation is transcribed (its engine
// stopped under it): it keeps no copy of the audio, which the next start
// deals with once — transcribed and saved when the engine is there, else
// kept and told — never a copy from each run.
TEST_F(RecordingFinish, AQuitWhileADictationIsTranscribedLeavesItToTheNextStartAlone) {
    records->started(600, false, false, {scratch_audio("dictation")});
    capture::RecordingRecords::Stopped stopped;
    stopped.files = {paths::temp_wav_path()};
    write_file(stopped.files.front(), killed_recording());
    records->stopped(600, std::move(stopped), records->generation());
    records->transcribing(600);
    const auto journals = capture::find_journals();
    ASSERT_EQ(journals.size(), 1u);
    auto journal = capture::read_journal(journals.front());
    ASSERT_TRUE(journal.ok());

    runtime.begin_stopping();
    std::promise<app::Completion> quitting;
    runtime.spawn([](core::App& app, capture::RecordingJournal journal,
                     std::promise<app::Completion>& done) -> asio::awaitable<void> {
        done.set_value(co_await app::complete_recording(app, 600, journal, {}));
    }(app, *journal, quitting));
    EXPECT_EQ(quitting.get_future().get(), app::Completion::Failed);
    EXPECT_TRUE(kept().empty()) << "the exiting application keeps no copy";
    EXPECT_TRUE(fs::exists(journals.front()));

    // The next start, with no engine to transcribe it.
    core::Runtime next_runtime(2, 2);
    core::App next_app(next_runtime, core::App::Hooks{});
    next_app.manage(app.state<core::Db>());
    next_app.manage(std::make_shared<capture::RecordingRecords>());
    auto next_notices = std::make_shared<core::UserNotices>();
    next_app.manage(next_notices);
    std::promise<app::EarlierRecords> started;
    next_runtime.spawn([](core::App& app, std::vector<fs::path> journals,
                          std::promise<app::EarlierRecords>& done) -> asio::awaitable<void> {
        done.set_value(co_await app::complete_earlier_records(app, std::move(journals)));
    }(next_app, journals, started));
    started.get_future().get();
    next_runtime.shutdown();
    EXPECT_EQ(next_notices->take(), std::vector<std::string>{capture::kept_dictations_notice(1)});
    EXPECT_EQ(kept().size(), 1u);
    EXPECT_FALSE(fs::exists(journals.front()));
}

// A dictation killed at its very start holds no sample: the next start
// keeps nothing of it and tells nothing, and its audio and record go.
TEST_F(RecordingFinish, ADictationKilledAtItsStartIsReleasedNotKept) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> recorded;
    };
    const Case cases[] = {
        {"the header a float recorder writes as it starts",
         [](const fs::path& raw) {
             audio::WavSpec spec{1, 48000, 32, true};
             ASSERT_TRUE(audio::WavWriter::create(raw, spec).ok());
         }},
        {"a header and a frame cut short",
         [](const fs::path& raw) { write_file(raw, killed_recording(0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept_before = kept().size();
        const auto rows_before = dictations().size();
        capture::RecordingJournal journal;
        journal.file = capture::new_journal_path();
        journal.kind = "dictation";
        journal.started_at = "2026-12-16T10:00:00.000+00:00";
        journal.raw = {paths::capture_wav_path("dictation")};
        ASSERT_NO_FATAL_FAILURE(c.recorded(journal.raw.front()));
        ASSERT_TRUE(capture::write_journal(journal).ok());

        complete_earlier({journal.file});
        EXPECT_EQ(kept().size(), kept_before) << "a recording without a sample was kept";
        EXPECT_EQ(told(false), std::vector<std::string>{});
        EXPECT_EQ(dictations().size(), rows_before);
        EXPECT_FALSE(fs::exists(journal.file));
        EXPECT_FALSE(fs::exists(journal.raw.front()));
    }
}

// The user discarded a dictation (cancelled it) before its stop ended, and the
// run died then: the next start keeps nothing of it and tells nothing.
TEST_F(RecordingFinish, ADictationDiscardedBeforeItsStopEndedIsGoneAtTheNextStart) {
    const fs::path raw = scratch_audio("dictation");
    records->started(610, false, true, {raw});
    records->released(610);
    const auto journals = capture::find_journals();
    ASSERT_EQ(journals.size(), 1u);

    next_run();
    EXPECT_TRUE(complete_earlier(journals).held.empty());
    EXPECT_TRUE(settled());
    EXPECT_TRUE(capture::find_journals().empty());
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_TRUE(kept().empty());
    EXPECT_TRUE(dictations().empty());
    EXPECT_EQ(told(false), std::vector<std::string>{});
}

}  // namespace

namespace {

const std::string kUntranscribedNotice =
    "A meeting was not transcribed: its recording is in Recordings and linked to it in the "
    "Library";

// A meeting whose live transcript never started: no page holds a line of
// it. It is completed at its stop (its whole audio kept and linked to a row
// marked untranscribed for its whole length), and the user is told why,
// whether it ends in this run or at the next start.
TEST_F(RecordingFinish, AMeetingWhoseLiveTranscriptNeverStartedIsKeptAndLinkedAtItsStop) {
    for (const bool next_start : {false, true}) {
        SCOPED_TRACE(next_start ? "the application died after its stop" : "one run");
        const std::uint64_t id = next_start ? 701 : 700;
        records->started(id, true, false, {scratch_audio("meeting")});
        records->live_never_started(id);
        if (next_start) {
            std::vector<fs::path> journals = capture::find_journals();
            ASSERT_EQ(journals.size(), 1u);
            next_run();
            complete_earlier(journals);
            EXPECT_EQ(told(true), std::vector<std::string>{kUntranscribedNotice})
                << "its notice says it was not transcribed, not that it was interrupted";
        } else {
            capture::RecordingRecords::Stopped stopped;
            stopped.files = {paths::temp_wav_path()};
            write_file(stopped.files.front(), killed_recording(16000 * 42));
            ASSERT_TRUE(audio::patch_wav_header_to_length(stopped.files.front()).ok());
            stopped.duration_sec = 42;
            records->stopped(id, std::move(stopped), records->generation());
            ASSERT_TRUE(settled());
            EXPECT_EQ(told(true), std::vector<std::string>{kUntranscribedNotice});
        }
        ASSERT_EQ(meetings().size(), 1u);
        const auto stored = meetings().front();
        ASSERT_TRUE(stored.audio_path);
        EXPECT_TRUE(fs::exists(*stored.audio_path));
        if (!next_start)
            EXPECT_EQ(stored.untranscribed_sec, 42);
        EXPECT_TRUE(capture::find_journals().empty());
        auto db = app.state<core::Db>()->lock();
        ASSERT_TRUE(library::delete_meeting(*db, stored.id).ok());
        fs::remove_all(paths::temp_dir());
    }
}

}  // namespace

namespace {

// A dictation an earlier run left with its whole audio and no text, found
// at a start whose engine has no model loaded yet (its page prepares it):
// its audio is not kept at once but waits for the engine, its files left
// where they are meanwhile.
TEST_F(RecordingFinish, ADictationAnEarlierRunLeftWaitsForTheEnginesModel) {
    app.manage(std::make_shared<engine::EngineState>());
    capture::RecordingJournal journal;
    journal.file = capture::new_journal_path();
    journal.kind = "dictation";
    journal.started_at = "2026-12-16T10:00:00.000+00:00";
    journal.row = "waits-for-its-words";
    journal.stopped = true;
    journal.audio = {paths::temp_wav_path()};
    write_file(journal.audio.front(), killed_recording());
    ASSERT_TRUE(capture::write_journal(journal).ok());

    const auto earlier = complete_earlier({journal.file});

    EXPECT_EQ(notices->take(), std::vector<std::string>{});
    EXPECT_TRUE(kept().empty());
    EXPECT_NE(std::find(earlier.held.begin(), earlier.held.end(), journal.audio.front()),
              earlier.held.end());
    EXPECT_TRUE(fs::exists(journal.audio.front()));
}

}  // namespace

namespace {

// A recording whose header the scratch disk will not let anyone rewrite (a
// full copy-on-write disk), left by an earlier run: the next start keeps
// it in Recordings, where its copy's header is made to describe all of its
// samples; a dictation as a meeting.
TEST_F(RecordingFinish, AKeptCopyTakesTheHeaderItsScratchDiskRefused) {
    constexpr std::uint32_t kFrames = 16000;
    for (const std::string kind : {"dictation", "meeting"}) {
        SCOPED_TRACE(kind);
        capture::RecordingJournal journal;
        journal.file = capture::new_journal_path();
        journal.kind = kind;
        journal.started_at =
            kind == "meeting" ? "2026-12-16T10:00:00.000+00:00" : "2026-12-16T11:00:00.000+00:00";
        journal.raw = {paths::capture_wav_path(kind)};
        write_file(journal.raw.front(), killed_recording(kFrames));
        ASSERT_TRUE(capture::write_journal(journal).ok());
        const fs::path scratch_folder = paths::temp_dir();
        testing_support::refuse_writes([&](const fs::path& file, std::size_t, long offset) {
            return file.parent_path() == scratch_folder && offset < 44 ? ENOSPC : 0;
        });
        const auto kept_before = kept();
        complete_earlier({journal.file});
        testing_support::refuse_writes({});
        std::vector<fs::path> kept_now;
        for (const auto& file : kept()) {
            if (std::find(kept_before.begin(), kept_before.end(), file) == kept_before.end())
                kept_now.push_back(file);
        }
        ASSERT_EQ(kept_now.size(), 1u);
        auto audio = audio::read_wav_mono(kept_now.front());
        ASSERT_TRUE(audio.ok()) << audio.error().chain();
        EXPECT_EQ(audio->samples.size(), kFrames);
        EXPECT_TRUE(capture::find_journals().empty());
        told(true);
    }
}

// A meeting whose audio held no speech and of which no line was made is
// removed as silent, in its run or at the next start; never one the user
// worked on meanwhile (renamed it, gave it an action item, named a speaker):
// that one stays with all the user gave it, and no silent audio is kept.
TEST_F(RecordingFinish, ASilentMeetingTheUserWorkedOnIsNeverRemoved) {
    struct Case {
        const char* name;
        std::vector<std::string> edits;
    };
    const Case cases[] = {
        {"untouched: removed", {}},
        {"renamed and given an action item", {"renamed", "action item"}},
        {"renamed", {"renamed"}},
        {"given an action item", {"action item"}},
        {"a speaker named", {"speaker named"}},
    };
    std::uint64_t id = 900;
    for (const bool next_start : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (next_start ? ", at the next start" : ", in its run"));
            ++id;
            const auto rows_before = meetings().size();
            records->started(id, true, false, {scratch_audio("meeting")});
            capture::RecordingRecords::Stopped stopped;
            stopped.duration_sec = 17;
            stopped.has_speech = false;
            stopped.files = {paths::temp_wav_path()};
            write_file(stopped.files.front(), killed_recording());
            records->stopped(id, std::move(stopped), records->generation());
            library::MeetingInput meeting;
            meeting.title = "Meeting at ten";
            auto answer = run(
                api::library_api::save_meeting_and_export(app, app.state<core::Db>(), meeting, id));
            ASSERT_TRUE(answer.ok()) << answer.error().message;
            const std::string row = answer.value().get<std::string>();
            {
                auto db = app.state<core::Db>()->lock();
                for (const auto& edit : c.edits) {
                    const bool edited =
                        edit == "renamed" ? library::update_title(*db, row, "Budget review").ok()
                        : edit == "action item"
                            ? library::add_action_item(*db, row, "Send the figures").ok()
                            : library::set_speaker_name(*db, row, 0, "Ada").ok();
                    ASSERT_TRUE(edited) << edit;
                }
            }
            if (next_start) {
                std::vector<fs::path> journals = capture::find_journals();
                ASSERT_EQ(journals.size(), 1u);
                next_run();
                complete_earlier(journals);
            } else {
                records->live_finished(id, true, 0);
                ASSERT_TRUE(settled());
                ASSERT_EQ(settled_of(id).size(), 1u);
                EXPECT_EQ(settled_of(id).front()["silent"], c.edits.empty());
            }
            EXPECT_TRUE(capture::find_journals().empty());
            const auto stored = meeting_row(row);
            if (c.edits.empty()) {
                EXPECT_EQ(meetings().size(), rows_before);
                EXPECT_FALSE(stored);
            } else {
                ASSERT_EQ(meetings().size(), rows_before + 1);
                ASSERT_TRUE(stored);
                auto db = app.state<core::Db>()->lock();
                auto held = library::load_meeting(*db, row);
                ASSERT_TRUE(held.ok() && *held);
                const auto& record = **held;
                const bool renamed = std::count(c.edits.begin(), c.edits.end(), "renamed") > 0;
                EXPECT_EQ(record.meeting.title, renamed ? "Budget review" : "Meeting at ten");
                EXPECT_EQ(record.action_items.size(),
                          static_cast<std::size_t>(
                              std::count(c.edits.begin(), c.edits.end(), "action item")));
                EXPECT_FALSE(record.meeting.audio_path) << "no silent audio is kept";
                EXPECT_EQ(record.meeting.untranscribed_sec, 0.0);
            }
            EXPECT_TRUE(kept().empty());
            told(false);
            EXPECT_TRUE(testing_support::eventually([] {
                std::error_code ec;
                fs::remove_all(paths::temp_dir(), ec);
                return !ec;
            }));
        }
    }
}

// A meeting's outcome is the application's, from its audio: whatever order
// its stop, its page's saves, its live transcript's end and a polish come
// in, it settles in its run as one row, or removed when its audio held no
// speech and no line was made of it. The steps: "line", "stopped" (the gate
// heard speech), "stopped silent", "stopped on a full disk" (speech, and no
// file handed on: the raw channels are its only copy), "stopped without a
// session" (no live session ran at the stop), "saved", "finished",
// "finished empty" (the live transcript ended whole with no line),
// "polished" (the row's transcript replaced by the polish pass: two lines),
// "lost", "adopted".
TEST_F(RecordingFinish, AMeetingSettlesInItsRunFromWhatItsAudioHeld) {
    struct Case {
        std::string name;
        std::vector<std::string> steps;
        bool silent = false;  // removed: no row
        std::vector<std::string> lines = {};
        bool audio_kept = false;
        double untranscribed = 0;
    };
    const std::vector<std::string> polished = {"Polished one.", "Polished two."};
    const Case cases[] = {
        {"silent, its page stored an empty row",
         {"stopped silent", "saved", "finished empty"},
         true},
        {"silent, its page lost before its save",
         {"stopped silent", "lost", "finished empty"},
         true},
        {"silent to the gate, yet a line was made: kept",
         {"line", "stopped silent", "saved", "finished"},
         false,
         {"Line 1."}},
        {"speech on a full disk, no line made: its audio kept whatever keep-audio says, all of "
         "it untranscribed",
         {"stopped on a full disk", "saved", "finished empty"},
         false,
         {},
         true,
         61},
        {"speech on a full disk, no line made, page lost",
         {"stopped on a full disk", "lost", "finished empty"},
         false,
         {},
         true,
         61},
        {"stopped before its live session started",
         {"stopped without a session"},
         false,
         {},
         true,
         61},
        {"stopped before its live session started, no speech",
         {"stopped silent without a session"},
         true},
        {"taken over, its session never started",
         {"lost", "adopted", "stopped without a session"},
         false,
         {},
         true,
         61},
        {"its session ended before the stop: its lines stand",
         {"line", "finished", "stopped without a session", "saved"},
         false,
         {"Line 1."}},
        {"polished, then its page lost while the transcript finished",
         {"line", "line", "stopped", "saved", "polished", "line", "lost", "finished"},
         false,
         polished},
        {"polished, then the transcript cut short while its page lives",
         {"line", "line", "stopped", "saved", "polished", "line", "cut short"},
         false,
         polished},
    };
    std::uint64_t id = 800;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const auto rows_before = meetings().size();
        const auto kept_before = kept().size();
        const fs::path mic = scratch_audio("meeting");
        const fs::path system = scratch_audio("meeting");
        records->started(id, true, false, {mic, system});
        int delivered = 0;
        std::optional<std::string> row;
        std::vector<library::SegmentInput> page_lines;
        for (const auto& step : c.steps) {
            if (step == "line") {
                ++delivered;
                library::SegmentInput line{delivered * 100, delivered * 100 + 90, 0,
                                           "Line " + std::to_string(delivered) + "."};
                page_lines.push_back(line);
                records->line_delivered(id, core::Json{{"startCs", line.start_cs},
                                                       {"stopCs", line.stop_cs},
                                                       {"text", " " + line.text},
                                                       {"speaker", 0}});
            } else if (step.starts_with("stopped")) {
                capture::RecordingRecords::Stopped stopped;
                stopped.duration_sec = 61;
                stopped.has_speech = step.find("silent") == std::string::npos;
                stopped.live_session = step.find("without a session") == std::string::npos;
                if (step != "stopped on a full disk") {
                    const fs::path mix = paths::temp_wav_path();
                    write_file(mix, killed_recording());
                    stopped.files = {mix};
                }
                records->stopped(id, std::move(stopped), records->generation());
            } else if (step == "saved") {
                library::MeetingInput meeting;
                meeting.title = "A meeting";
                meeting.segments = page_lines;
                auto answer = run(api::library_api::save_meeting_and_export(
                    app, app.state<core::Db>(), meeting, id));
                ASSERT_TRUE(answer.ok()) << answer.error().message;
                row = answer.value().get<std::string>();
            } else if (step == "polished") {
                auto db = app.state<core::Db>()->lock();
                ASSERT_TRUE(
                    library::replace_segments(
                        *db, *row, {{150, 950, 1, polished[0]}, {1000, 1900, 2, polished[1]}})
                        .ok());
                records->transcript_replaced(*row);
            } else if (step == "finished" || step == "finished empty") {
                records->live_finished(id, true, 0);
            } else if (step == "cut short") {
                records->live_finished(id, false, 20);
            } else if (step == "lost") {
                records->page_lost();
            } else if (step == "adopted") {
                records->adopted(id);
            }
        }
        ASSERT_TRUE(settled());
        const auto events = settled_of(id);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front()["silent"], c.silent);
        EXPECT_EQ(events.front()["deleted"], false);
        EXPECT_EQ(kept().size(), kept_before + (c.audio_kept ? 1 : 0));
        {
            // A removal for silence is not the user's deletion.
            auto db = app.state<core::Db>()->lock();
            auto listed = db->prepare("SELECT COUNT(*) FROM deleted_rows");
            ASSERT_TRUE(listed.ok() && listed->step().value_or(false));
            EXPECT_EQ(listed->column_int(0), 0);
        }
        if (c.silent) {
            EXPECT_EQ(meetings().size(), rows_before);
            EXPECT_TRUE(events.front()["row"].is_null());
        } else {
            ASSERT_EQ(meetings().size(), rows_before + 1);
            ASSERT_TRUE(events.front()["row"].is_string());
            const std::string stored_id = events.front()["row"];
            EXPECT_EQ(meeting_lines(stored_id), c.lines);
            const auto stored = meeting_row(stored_id);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->untranscribed_sec, c.untranscribed);
            EXPECT_EQ(stored->audio_path.has_value(), c.audio_kept);
            if (stored->audio_path)
                EXPECT_TRUE(fs::exists(*stored->audio_path)) << *stored->audio_path;
        }
        EXPECT_TRUE(capture::find_journals().empty());
        told(false);
        EXPECT_TRUE(testing_support::eventually([] {
            std::error_code ec;
            fs::remove_all(paths::temp_dir(), ec);
            return !ec;
        }));
    }
}

// A meeting kept while its page finished it has its audio in Recordings
// alone: the file it linked there from scratch has no second name left in
// our folders (the page's polish still reads the kept audio by its scratch
// path), so a user who deletes the kept copy deletes the audio.
TEST_F(RecordingFinish, AMeetingKeptWhileItsPageFinishedLeavesNoSecondNameInScratch) {
    const struct {
        const char* name;
        bool keep_audio;
        bool complete;
    } cases[] = {
        {"its audio kept as the user asked", true, true},
        {"its transcript cut short", false, false},
    };
    std::uint64_t id = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        records->started(id, true, c.keep_audio, {scratch_audio("meeting")});
        records->line_delivered(id, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}});
        capture::RecordingRecords::Stopped stopped;
        const fs::path mix = paths::temp_wav_path();
        write_file(mix, killed_recording());
        const std::string audio = testing_support::read_file(mix);
        stopped.files = {mix};
        stopped.duration_sec = 61;
        records->stopped(id, std::move(stopped), records->generation());
        library::MeetingInput meeting;
        meeting.title = "A meeting";
        meeting.segments = {{0, 90, 0, "Hi."}};
        auto saved =
            run(api::library_api::save_meeting_and_export(app, app.state<core::Db>(), meeting, id));
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        records->live_finished(id, c.complete, c.complete ? 0 : 20);
        ASSERT_TRUE(settled());

        const auto stored = meeting_row(saved.value().get<std::string>());
        ASSERT_TRUE(stored && stored->audio_path);
        const fs::path kept_copy = *stored->audio_path;
        struct stat kept_file {};
        ASSERT_EQ(::stat(kept_copy.c_str(), &kept_file), 0) << kept_copy;
        EXPECT_EQ(kept_file.st_nlink, 1u) << "a second name of " << kept_copy << " is left";
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(mix))) << mix;
        std::error_code ec;
        if (fs::exists(mix, ec))
            EXPECT_EQ(testing_support::read_file(mix), audio) << "the polish reads another file";
        fs::remove(kept_copy);
        EXPECT_TRUE(fs::remove_all(paths::temp_dir(), ec) > 0 || !ec);
    }
}

}  // namespace
