// A recording's files under a kill at any call that names, unlinks or
// flushes one of them, and under a power loss after any flush (what was not
// flushed is dropped, see power_loss.h): the next start ends the recording
// as its row with the row's export whole on disk, or with its audio kept,
// and leaves no record and no temporary file of ours behind.
#include "api/library_api.h"
#include "app/recording_completion.h"
#include "app/scratch_settling.h"
#include "capture/kept_recording.h"
#include "capture/recording_journal.h"
#include "capture/recording_records.h"
#include "core/db.h"
#include "core/library_file.h"
#include "core/paths.h"
#include "core/user_notices.h"
#include "core/uuid.h"
#include "library/render.h"
#include "library/store.h"
#include "support/command_on_runtime.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/file_call_seam.h"
#include "support/killed_recording.h"
#include "support/power_loss.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::killed_recording;
using testing_support::read_file;
using testing_support::write_file;

constexpr std::uint64_t kCapture = 7;
constexpr const char* kWords = "Hello there.";

// One run of the application: its runtime, library, records and their
// completer, and its notices for the page (kept in the data folder's file,
// as the application keeps them, when `notices_kept`).
struct AppRun {
    explicit AppRun(bool notices_kept = false)
        : runtime(2, 2), app(runtime, core::App::Hooks{[](auto, const auto&) {}, {}, {}}) {
        auto library = data::init::open_library();
        EXPECT_TRUE(library.ok());
        app.manage(std::make_shared<core::Db>(std::move(library).value()));
        if (notices_kept)
            app.manage(std::make_shared<core::UserNotices>(
                paths::app_data_dir().value() / "notices.json", runtime.blocking_pool()));
        else
            app.manage(std::make_shared<core::UserNotices>());
        app.manage(records);
        app::connect_recording_completion(app);
    }
    ~AppRun() { runtime.shutdown(); }

    core::CommandResult run(asio::awaitable<core::CommandResult> task) {
        return testing_support::run_command(runtime, std::move(task));
    }
    // What a start does with what earlier runs left.
    void start() {
        std::promise<void> done;
        runtime.spawn([](core::App& app, app::ScratchFindings findings,
                         std::promise<void>& done) -> asio::awaitable<void> {
            co_await app::settle_scratch_findings(app, std::move(findings));
            done.set_value();
        }(app, app::find_scratch_findings(), done));
        done.get_future().wait();
    }
    bool settled() {
        return testing_support::eventually([&] { return records->open_count() == 0; });
    }
    std::shared_ptr<core::Db> db() { return app.state<core::Db>(); }

    core::Runtime runtime;
    core::App app;
    std::shared_ptr<capture::RecordingRecords> records =
        std::make_shared<capture::RecordingRecords>();
};

// A file as a recorder or a stop leaves it: its bytes and its name flushed.
fs::path flushed_file(const fs::path& path, const std::string& content) {
    write_file(path, content);
    for (const fs::path& flushed : {path, path.parent_path()}) {
        int fd = ::open(flushed.c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(fd);
        ::close(fd);
    }
    return path;
}

class RecordingDurability : public testing::Test {
  protected:
    RecordingDurability() {
        env.set("HOME", tmp.path().string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
    }

    // Nothing on disk but the settings.
    void fresh(bool keep_audio) {
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            fs::remove_all(entry.path());
        write_file(tmp / "data" / "com.orvel.app" / "settings.json",
                   R"({"storage": {"exportDir": ")" + (tmp / "export").string() +
                       R"(", "keepAudio": )" + (keep_audio ? "true" : "false") + "}}");
    }

    // The names in an export folder a user sees, and the hidden ones.
    std::vector<fs::path> visible(const std::string& folder) const { return listed(folder, false); }
    std::vector<fs::path> hidden(const std::string& folder) const { return listed(folder, true); }
    std::vector<fs::path> listed(const std::string& folder, bool dot) const {
        std::vector<fs::path> names;
        for (const auto& file : testing_support::files_in(tmp / "export" / folder)) {
            if (file.filename().string().starts_with('.') == dot)
                names.push_back(file.filename());
        }
        return names;
    }

    // What a start leaves of every recording in any state: no record, none of
    // our temporaries, at most one kept copy, and for each row an export of
    // the whole row under the name the row gives.
    // `copies`: how many kept copies there may be.
    void expect_nothing_of_ours_left(std::size_t copies) {
        EXPECT_TRUE(capture::find_journals().empty());
        EXPECT_EQ(hidden("Transcripts"), std::vector<fs::path>{});
        EXPECT_EQ(hidden("Recordings"), std::vector<fs::path>{});
        EXPECT_LE(visible("Recordings").size(), copies);
    }

    // A dictation's life up to its save by its page; `at(step)` is called
    // at "stop", "stopped" (its record says so), "transcribed" and "save".
    // The stop keeps nothing: a copy kept is its record's completion's.
    void dictate(AppRun& run, bool keep_audio, const std::function<void(std::string)>& at) {
        fs::path raw = flushed_file(paths::capture_wav_path("dictation"), killed_recording());
        run.records->started(kCapture, false, keep_audio, {raw});
        at("stop");
        fs::path normalised = flushed_file(paths::temp_wav_path(), killed_recording());
        capture::RecordingRecords::Stopped stop;
        stop.files = {normalised};
        run.records->stopped(kCapture, std::move(stop), run.records->generation());
        at("stopped");
        run.records->transcribing(kCapture);
        at("transcribed");
        run.records->transcribed(kCapture, kWords);
        at("save");
        ASSERT_TRUE(
            run.run(api::library_api::save_dictation(run.app, run.db(), kWords, kCapture)).ok());
        ASSERT_TRUE(run.settled());
    }

    // After a start: the dictation is its one row with its export whole, or
    // (`words_may_be_lost`: its text never reached the disk) its audio kept.
    void expect_dictation_whole(AppRun& run, bool words_may_be_lost, std::size_t copies = 1) {
        std::vector<library::DictationRow> rows;
        {
            auto db = run.db()->lock();
            rows = library::list_dictations(*db).value();
        }
        expect_nothing_of_ours_left(copies);
        ASSERT_LE(rows.size(), 1u);
        if (rows.empty()) {
            EXPECT_TRUE(words_may_be_lost);
            EXPECT_GE(visible("Recordings").size(), 1u);
            EXPECT_EQ(visible("Transcripts"), std::vector<fs::path>{});
            return;
        }
        EXPECT_EQ(rows.front().text, kWords);
        ASSERT_TRUE(rows.front().exported_path.has_value());
        EXPECT_TRUE(rows.front().export_written);
        EXPECT_EQ(visible("Transcripts"),
                  std::vector<fs::path>{fs::path(*rows.front().exported_path).filename()});
        EXPECT_EQ(read_file(*rows.front().exported_path),
                  library::render_dictation_text(rows.front().created_at, kWords))
            << "the export is not whole";
    }

    // A meeting's life with two live lines, saved by its page and completed;
    // `at(step)` is called at "started" (its record is written), "stopped"
    // and "save".
    void meet(AppRun& run, bool keep_audio, const std::function<void(std::string)>& at) {
        fs::path mic = flushed_file(paths::capture_wav_path("mic"), killed_recording());
        fs::path sys = flushed_file(paths::capture_wav_path("sys"), killed_recording());
        run.records->started(kCapture, true, keep_audio, {mic, sys});
        at("started");
        for (int i = 1; i <= 2; ++i) {
            run.records->line_delivered(
                kCapture,
                core::Json{{"startCs", i * 100}, {"stopCs", i * 100 + 90}, {"text", line(i)}});
        }
        fs::path mix = flushed_file(paths::temp_wav_path(), killed_recording());
        capture::RecordingRecords::Stopped stop;
        stop.files = {mix, mic, sys};
        stop.duration_sec = 3;
        run.records->stopped(kCapture, std::move(stop), run.records->generation());
        at("stopped");
        run.records->live_finished(kCapture, true, 0);
        at("save");
        library::MeetingInput meeting;
        meeting.title = "Weekly";
        meeting.duration_sec = 3;
        for (int i = 1; i <= 2; ++i)
            meeting.segments.push_back({i * 100, i * 100 + 90, std::nullopt, line(i)});
        ASSERT_TRUE(
            run.run(api::library_api::save_meeting_and_export(run.app, run.db(), meeting, kCapture))
                .ok());
        ASSERT_TRUE(run.settled());
    }
    static std::string line(int i) { return "Line " + std::to_string(i) + "."; }

    // After a start: the meeting is one row, its export holds every line the
    // row holds, and the audio it links is there.
    void expect_meeting_whole(AppRun& run, std::size_t copies) {
        std::vector<library::MeetingRow> rows;
        std::optional<library::MeetingRecord> meeting;
        {
            auto db = run.db()->lock();
            rows = library::list_meetings(*db).value();
            if (rows.size() == 1)
                meeting = library::load_meeting(*db, rows.front().id).value();
        }
        expect_nothing_of_ours_left(copies);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(meeting.has_value());
        {
            auto db = run.db()->lock();
            auto marked = *db->prepare("SELECT export_written FROM meetings");
            ASSERT_TRUE(*marked.step());
            EXPECT_EQ(marked.column_int(0), 1) << "the export is not marked whole";
        }
        const auto exports = visible("Transcripts");
        ASSERT_EQ(exports.size(), 1u);
        const std::string text = read_file(tmp / "export" / "Transcripts" / exports.front());
        EXPECT_EQ(text, library::render_text(*meeting,
                                             library::export_speaker_names(*meeting, std::nullopt),
                                             library::Finish::Done))
            << "the export is not whole";
        if (meeting->meeting.audio_path) {
            std::error_code ec;
            EXPECT_GT(fs::file_size(*meeting->meeting.audio_path, ec), 44u)
                << *meeting->meeting.audio_path;
        }
    }

    // The cells of the kill test below, in the export folder as it is set.
    void kill_at_each_step_of_a_save(bool meeting);

    static const testing::TestResult& result() {
        return *testing::UnitTest::GetInstance()->current_test_info()->result();
    }

    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
};

// The calls of a dictation's save that name, unlink or flush our files (the
// library's own files are SQLite's to keep whole), counted; the one numbered
// `kill_at` is never made: the process is killed just before it. An export
// killed before its flush under the name a user sees (in a folder where a
// file is written under its own name) is left cut to half its bytes, as a
// death in the middle of its writing leaves it.
void kill_before_call(const fs::path& root, std::size_t kill_at, std::size_t& counted) {
    testing_support::observe_file_calls(
        [root, kill_at, &counted](testing_support::FileCall call, const fs::path& path) {
            auto relative = path.lexically_relative(root);
            if (relative.empty() || *relative.begin() == ".." ||
                path.filename().string().starts_with("halvorn.db"))
                return;
            if (++counted != kill_at)
                return;
            std::error_code ec;
            if (call == testing_support::FileCall::Flush &&
                path.parent_path().filename() == "Transcripts" && fs::is_regular_file(path, ec) &&
                !path.filename().string().starts_with('.'))
                fs::resize_file(path, fs::file_size(path, ec) / 2, ec);
            ::kill(::getpid(), SIGKILL);
        });
}

// Where the export folder names files as most do, or (a FUSE mount: gvfs,
// rclone, s3fs) has no rename that replaces nothing and no links.
struct ExportFolder {
    std::string name;
    int rename_refusal;
    int link_refusal;
};
const ExportFolder kExportFolders[] = {
    {"a folder that names files", 0, 0},
    {"a folder without renames or links", EINVAL, EPERM},
};

// Each cell: a child process records and saves a dictation or a meeting and
// is killed before its save's n-th call; the test then starts on what it
// left, in the same export folder. The last cell is never killed.
TEST_F(RecordingDurability, ARecordingKilledAtAnyStepOfItsSaveIsOneRowWithItsExportAfterAStart) {
    for (const bool meeting : {false, true}) {
        for (const auto& folder : kExportFolders) {
            SCOPED_TRACE((meeting ? "a meeting in " : "a dictation in ") + folder.name);
            testing_support::refuse_rename_noreplace(folder.rename_refusal);
            testing_support::refuse_links(folder.link_refusal);
            testing_support::refuse_only_under(tmp / "export");
            kill_at_each_step_of_a_save(meeting);
            testing_support::refuse_rename_noreplace(0);
            testing_support::refuse_links(0);
            testing_support::refuse_only_under({});
            if (HasFailure())
                return;
        }
    }
}

void RecordingDurability::kill_at_each_step_of_a_save(bool meeting) {
    std::size_t calls = 0;
    for (std::size_t kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed before call " + std::to_string(kill_at));
        fresh(false);
        int counted_pipe[2];
        ASSERT_EQ(::pipe(counted_pipe), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool failed_before = HasFailure();
            std::size_t counted = 0;
            {
                AppRun run;
                auto at = [&](const std::string& step) {
                    if (step == "save")
                        kill_before_call(tmp.path(), kill_at, counted);
                };
                if (meeting)
                    meet(run, false, at);
                else
                    dictate(run, false, at);
                testing_support::observe_file_calls(nullptr);
            }
            (void)::write(counted_pipe[1], &counted, sizeof counted);
            ::_exit(HasFailure() && !failed_before ? 1 : 0);
        }
        ::close(counted_pipe[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::size_t counted = 0;
        const bool finished = ::read(counted_pipe[0], &counted, sizeof counted) == sizeof counted;
        ::close(counted_pipe[0]);
        if (finished) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            calls = counted;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        AppRun next;
        next.start();
        if (meeting) {
            expect_meeting_whole(next, 1);
        } else {
            expect_dictation_whole(next, false);
            EXPECT_EQ(visible("Recordings"), std::vector<fs::path>{});
        }
        if (finished)
            break;
    }
    // The save names its export, flushes it and its folder, and removes its
    // audio and record: every one of those calls was a cell.
    EXPECT_GE(calls, 6u);
}

TEST_F(RecordingDurability, APowerLossAtAnyPointOfARecordingsLifeLeavesItWholeAfterAStart) {
    // Each cell: a recording's whole life with every flush under the test's
    // folder noted, then for each count of flushes, what a power loss just
    // after them leaves, and a start on it.
    struct Case {
        std::string name;
        bool meeting;
        bool keep_audio;
    };
    const Case cases[] = {
        {"a dictation", false, false},
        {"a dictation whose audio is kept", false, true},
        {"a meeting", true, false},
        {"a meeting whose audio is kept", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.keep_audio);
        std::optional<testing_support::PowerLoss> power;
        // Flushes before the record held the dictation's words.
        std::size_t before_words = 0;
        {
            AppRun run;
            auto at = [&](const std::string& step) {
                if (step == (c.meeting ? "started" : "stop"))
                    power.emplace(tmp.path());
                if (step == "save")
                    before_words = power->flushes();
            };
            if (c.meeting)
                meet(run, c.keep_audio, at);
            else
                dictate(run, c.keep_audio, at);
            power->stop();
        }
        for (std::size_t n = 0; n <= power->flushes(); ++n) {
            SCOPED_TRACE("power lost after flush " + std::to_string(n) + " of " +
                         std::to_string(power->flushes()) +
                         (n > 0 ? " (" + power->flushed(n).string() + ")" : ""));
            power->leave_after(n);
            const int parts = result().total_part_count();
            AppRun next;
            next.start();
            if (c.meeting)
                expect_meeting_whole(next, 1);
            else
                expect_dictation_whole(next, n < before_words);
            if (result().total_part_count() != parts)
                break;  // the first state it fails in says enough
        }
    }
}

// A start completes a recording an earlier run left and tells its user, and
// is killed before any call that names, unlinks or flushes a file of ours
// (the notices' file too): the next start tells the user of it once, and
// the start after that tells it no more.
TEST_F(RecordingDurability, ANoticeOfACompletionIsToldOnceWhereverItsStartIsKilled) {
    struct Case {
        std::string name;
        bool meeting;
        std::string notice;
    };
    const Case cases[] = {
        {"a dictation never transcribed", false,
         "A dictation was interrupted: its recording is in Recordings"},
        {"a meeting killed as it recorded", true,
         "A meeting was interrupted: its recording is in Recordings"},
    };
    // What the earlier run left: the record and its audio.
    auto leave = [](bool meeting) {
        capture::RecordingJournal journal;
        journal.file = capture::new_journal_path();
        journal.kind = meeting ? "meeting" : "dictation";
        journal.started_at = "2026-12-16T10:00:00.000+00:00";
        journal.row = core::uuid_v4();
        if (meeting) {
            journal.raw = {flushed_file(paths::capture_wav_path("mic"), killed_recording())};
        } else {
            journal.stopped = true;
            journal.audio = {flushed_file(paths::temp_wav_path(), killed_recording())};
        }
        ASSERT_TRUE(capture::write_journal(journal).ok());
        if (meeting) {
            ASSERT_TRUE(capture::append_journal_line(
                            journal, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "Hi."}})
                            .ok());
        }
    };
    // How many of the notices a start leaves for the page are `text`; the
    // page takes them, and their file says so before the start ends.
    const fs::path notices_file = tmp / "data" / "com.orvel.app" / "notices.json";
    auto told = [&notices_file](AppRun& run, const std::string& text) {
        auto notices = run.app.state<core::UserNotices>()->take_notices();
        EXPECT_TRUE(testing_support::eventually([&] {
            std::error_code ec;
            return !fs::exists(notices_file, ec) ||
                   read_file(notices_file).find(text) == std::string::npos;
        }));
        return std::count_if(notices.begin(), notices.end(),
                             [&text](const auto& notice) { return notice.text == text; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t kill_at = 1;; ++kill_at) {
            SCOPED_TRACE("killed before call " + std::to_string(kill_at));
            fresh(false);
            ASSERT_NO_FATAL_FAILURE(leave(c.meeting));
            int counted_pipe[2];
            ASSERT_EQ(::pipe(counted_pipe), 0);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::size_t counted = 0;
                {
                    AppRun run(true);
                    kill_before_call(tmp.path(), kill_at, counted);
                    run.start();
                    testing_support::observe_file_calls(nullptr);
                }
                (void)::write(counted_pipe[1], &counted, sizeof counted);
                ::_exit(0);
            }
            ::close(counted_pipe[1]);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            std::size_t counted = 0;
            const bool finished =
                ::read(counted_pipe[0], &counted, sizeof counted) == sizeof counted;
            ::close(counted_pipe[0]);
            if (!finished)
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            {
                AppRun next(true);
                next.start();
                EXPECT_TRUE(capture::find_journals().empty());
                EXPECT_EQ(told(next, c.notice), 1) << "told at the next start";
            }
            {
                AppRun later(true);
                later.start();
                EXPECT_EQ(told(later, c.notice), 0) << "told again at a later start";
            }
            if (finished || HasFailure())
                break;
        }
    }
}

}  // namespace
