// A recording's start and stop as the back end carries them out. The start
// writes the recording's record off the thread that reads the page's
// commands, and a stop belongs to the page that sent it as it arrived (held
// runtime threads show where the work runs and in what order; a private
// sound server records). A stop killed at any instant leaves its record
// naming either the raw recordings, still there, or the files the stop
// handed on, whole: the stop runs in a child process as the command runs it,
// killed at each of its file steps and after a range of delays.
#include "api/command_table.h"
#include "app/page_lost.h"
#include "app/recording_completion.h"
#include "audio/wav_read.h"
#include "capture/capture_state.h"
#include "capture/recording_journal.h"
#include "capture/recording_records.h"
#include "core/app.h"
#include "core/db.h"
#include "core/dispatch.h"
#include "core/library_file.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/user_notices.h"
#include "library/store.h"
#include "meet/live_meeting_state.h"
#include "meet/recording_stop.h"

#include "capture/capture_testing.h"
#include "capture/pulse_server.h"
#include "live_session_support.h"
#include "support/env_guard.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::CaptureSource;
using capture::recorder::RecorderResult;
using capture_testing::ended_recorder;
using core::Json;
using testing_support::write_file;

class RecordingCommands : public capture_testing::WithPulseServer {
  protected:
    void SetUp() override {
        live_testing::use_private_home(env_, tmp_.path());
        app_.manage(capture_);
        app_.manage(live_);
        app_.manage(records_);
        records_->set_completer([this](std::uint64_t id, capture::RecordingJournal) {
            std::lock_guard lock(completed_mutex_);
            completed_.push_back(id);
        });
    }
    void TearDown() override {
        release_.set_value();
        runtime_.shutdown();
    }

    // A command sent as the page's thread sends it; its answer to come.
    std::future<core::Answer> send(const std::string& name, Json args) {
        return live_testing::dispatched(dispatcher_, name, std::move(args));
    }
    static Json answered(std::future<core::Answer>&& future) {
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        auto answer = future.get();
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.value;
    }
    // Holds the runtime's thread (`workers`) or its blocking thread until
    // the test lets go (or ends).
    void hold(bool workers) {
        auto held = std::make_shared<std::promise<void>>();
        auto running = held->get_future();
        auto wait = [held, released = released_] {
            held->set_value();
            released.wait();
        };
        if (workers)
            asio::post(runtime_.io(), wait);
        else
            asio::post(runtime_.blocking_pool(), wait);
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    }
    void let_go() {
        release_.set_value();
        release_ = {};
        released_ = release_.get_future().share();
    }
    // The recordings handed to the completer, once the blocking thread did
    // what it was given so far (what a lost page left is settled there).
    std::vector<std::uint64_t> completed() {
        std::promise<void> drained;
        auto done = drained.get_future();
        asio::post(runtime_.blocking_pool(), [&drained] { drained.set_value(); });
        EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
        std::lock_guard lock(completed_mutex_);
        return completed_;
    }

    testing_support::TempDir tmp_;
    testing_support::EnvGuard env_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    core::Runtime runtime_{1, 1};
    core::App app_{runtime_, core::App::Hooks{}};
    std::shared_ptr<capture::CaptureState> capture_ = std::make_shared<capture::CaptureState>();
    std::shared_ptr<meet::LiveMeetingState> live_ = std::make_shared<meet::LiveMeetingState>();
    std::shared_ptr<capture::RecordingRecords> records_ =
        std::make_shared<capture::RecordingRecords>();
    std::mutex completed_mutex_;
    std::vector<std::uint64_t> completed_;
    core::Dispatcher dispatcher_{app_, api::command_table()};
};

// The start's record is flushed to the disk: with the blocking thread held,
// the dispatching thread is back at once and nothing is written yet; once
// it is free, the start answers with its record written.
TEST_F(RecordingCommands, AStartWritesItsRecordOffThePagesThread) {
    hold(false);
    auto started = send("capture_start", {{"profile", "dictation"}, {"keepAudio", false}});
    EXPECT_EQ(started.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(capture::find_journals().empty());
    let_go();
    const auto id = answered(std::move(started));
    EXPECT_EQ(capture::find_journals().size(), 1u);
    EXPECT_EQ(records_->open_count(), 1u);
    answered(send("capture_stop", {{"captureId", id}}));
}

// Event orders of a stop and the loss of the page that sent it: a page lost
// after the stop arrived (before its body runs, or while it runs) leaves the
// recording to the application; a page that loaded after a loss, took the
// recording over and stopped it finishes it.
TEST_F(RecordingCommands, AStopBelongsToThePageThatSentItAsItArrived) {
    struct Order {
        std::string name;
        std::vector<std::string> steps;  // "lost", "adopt", "send", "run"
        bool application_finishes = false;
    };
    const Order orders[] = {
        {"lost before the stop's body runs", {"send", "lost", "run"}, true},
        {"lost while it runs", {"send", "run", "lost"}, true},
        {"lost, then taken over by the next page", {"lost", "adopt", "send", "run"}, false},
        {"not lost", {"send", "run"}, false},
    };
    const auto speech =
        capture_testing::spoken_phrase(tmp_.path(), "speech", "Send the report today.");
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        auto start = send("capture_start", {{"profile", "dictation"}, {"keepAudio", false}});
        const auto id = answered(std::move(start)).get<std::uint64_t>();
        pulse().play(speech);
        // The stop's body waits behind the held runtime thread.
        hold(true);
        std::optional<std::future<core::Answer>> stopped;
        for (const auto& step : order.steps) {
            if (step == "send") {
                stopped = send("capture_stop", {{"captureId", id}});
            } else if (step == "lost") {
                app::on_page_lost(app_, "main");
            } else if (step == "adopt") {
                auto current = send("capture_current", Json::object());
                EXPECT_EQ(answered(std::move(current))["captureId"], id);
            } else if (step == "run") {
                let_go();
                answered(std::move(*stopped));
            }
        }
        const auto finished_by_app = completed();
        EXPECT_EQ(std::count(finished_by_app.begin(), finished_by_app.end(), id),
                  order.application_finishes ? 1 : 0);
        records_->released(id);
        records_->completed(id);
    }
}

// Where the child kills itself: as the stop hands its outcome to the record,
// once the record took it, at the "capture:finished" event; or nowhere (the
// parent kills it after a delay, or not at all).
enum class KillAt { HandOn, Recorded, Event, Nowhere };

class RecordingStopDeaths : public ::testing::Test {
  protected:
    void SetUp() override {
        live_testing::use_private_home(env_, tmp_.path());
        write_file(tmp_ / "data/com.orvel.app/settings.json",
                   R"({"storage": {"exportDir": ")" + (tmp_ / "export").string() + R"("}})");
    }

    // 3 s at 16 kHz with a second of loud tone: speech to the gate.
    static std::string speech() {
        auto samples = std::vector<float>(16000, 0.0f);
        auto tone = capture_testing::sine(16000, 1.0, 300, 0.4f);
        samples.insert(samples.end(), tone.begin(), tone.end());
        samples.resize(48000, 0.0f);
        return capture_testing::mono16_wav(16000, samples);
    }

    // Starts the record of a recording with these raw files, then runs its
    // stop in a child, killed at `at` or after `delay`; waits for it.
    void stop_in_child(bool meeting, bool keep_audio, const std::vector<fs::path>& raw, KillAt at,
                       std::optional<std::chrono::microseconds> delay,
                       const std::function<void()>& once_started = {}) {
        auto records = std::make_shared<capture::RecordingRecords>();
        records->started(7, meeting, keep_audio, raw);
        if (once_started)
            once_started();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(run_stop(records, meeting, keep_audio, raw, at));
        if (delay) {
            std::this_thread::sleep_for(*delay);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (at == KillAt::Nowhere && !delay) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // In the child: the stop runs, the process dies where it was told to.
    static int run_stop(std::shared_ptr<capture::RecordingRecords> records, bool meeting,
                        bool keep_audio, const std::vector<fs::path>& raw, KillAt at) {
        core::Runtime runtime{1, 1};
        core::App::Hooks hooks;
        hooks.emit = [at](std::string_view name, const core::Json&) {
            if (at == KillAt::Event && name == "capture:finished")
                ::raise(SIGKILL);
        };
        core::App app{runtime, std::move(hooks)};
        auto state = std::make_shared<capture::CaptureState>();
        capture::ActiveCapture active;
        const CaptureSource sources[] = {CaptureSource::Microphone, CaptureSource::SystemLoopback};
        for (std::size_t i = 0; i < raw.size(); ++i) {
            active.recorders.push_back(
                ended_recorder(sources[i], RecorderResult{raw[i], 48000, sources[i]}));
        }
        active.started = std::chrono::steady_clock::now();
        active.level = std::make_shared<capture::LevelCell>();
        active.id = 7;
        active.keep_audio = keep_audio;
        active.is_meeting = meeting;
        *state->active.lock() = std::move(active);

        auto to_record = meet::hand_to_records(records, records->generation());
        meet::StopHandOn hand_on = [at, to_record](std::uint64_t id, const auto& finished,
                                                   bool live_session) {
            if (at == KillAt::HandOn)
                ::raise(SIGKILL);
            const bool written = to_record(id, finished, live_session);
            if (at == KillAt::Recorded)
                ::raise(SIGKILL);
            return written;
        };
        auto stop = meet::stop_capture(app, state, nullptr, std::nullopt, std::move(hand_on));
        auto done = asio::co_spawn(runtime.io(), std::move(stop), asio::use_future);
        auto outcome = done.get();
        runtime.shutdown();
        const auto* finished = std::get_if<core::Result<capture::CaptureFinished>>(&outcome);
        return finished && finished->ok() ? 0 : 1;
    }

    // The next start, in a process of its own (the settings are read once
    // per process), completes the records left on the disk as the
    // application's own completer does; gives the library's meetings then.
    static std::vector<library::MeetingRow> complete_at_next_start() {
        pid_t child = ::fork();
        EXPECT_GE(child, 0);
        if (child == 0) {
            core::Runtime runtime{1, 1};
            core::App app{runtime, core::App::Hooks{}};
            auto library = data::init::open_library();
            if (!library)
                ::_exit(1);
            app.manage(std::make_shared<core::Db>(std::move(library).value()));
            app.manage(std::make_shared<core::UserNotices>());
            app.manage(std::make_shared<capture::RecordingRecords>());
            app::connect_recording_completion(app);
            std::promise<void> done;
            runtime.spawn([](core::App& app, std::promise<void>& done) -> asio::awaitable<void> {
                auto completing = app::complete_earlier_records(app, capture::find_journals());
                co_await std::move(completing);
                done.set_value();
            }(app, done));
            done.get_future().get();
            runtime.shutdown();
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        auto library = data::init::open_library();
        EXPECT_TRUE(library.ok()) << library.error().chain();
        if (!library)
            return {};
        auto rows = library::list_meetings(*library);
        EXPECT_TRUE(rows.ok());
        return rows ? std::move(rows).value() : std::vector<library::MeetingRow>{};
    }

    // The rows of `meetings` not in `seen`, which takes them in.
    static std::vector<library::MeetingRow> new_rows(
        const std::vector<library::MeetingRow>& meetings, std::set<std::string>& seen) {
        std::vector<library::MeetingRow> added;
        for (const auto& row : meetings) {
            if (seen.insert(row.id).second)
                added.push_back(row);
        }
        return added;
    }

    // The files under a user's name in a Recordings folder, and the hidden
    // ones left beside them.
    static std::vector<fs::path> named_in(const fs::path& folder, bool hidden = false) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& file : fs::directory_iterator(folder, ec)) {
            if (file.path().filename().string().starts_with(".") == hidden)
                files.push_back(file.path());
        }
        return files;
    }

    // Whether a WAV file is there with every data byte its header claims.
    static bool whole_wav(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        auto header = audio::read_wav_header(in);
        if (!header)
            return false;
        const auto data_start = static_cast<std::uintmax_t>(in.tellg());
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        return !ec && size >= data_start + header->data_bytes && header->data_bytes > 0;
    }

    testing_support::TempDir tmp_;
    testing_support::EnvGuard env_;
};

// Each cell: a recording's stop killed at one instant, then the next start
// on what it left. One test per cell, so that ctest spreads the table.
struct StopRoad {
    const char* name;
    bool meeting = false;
    bool keep_audio = false;
};
const StopRoad kStopRoads[] = {
    {"Dictation", false, false},
    {"Meeting", true, false},
    {"MeetingKeepingItsAudio", true, true},
};
struct StopDeath {
    const char* name;
    KillAt at = KillAt::Nowhere;
    std::optional<std::chrono::microseconds> delay;
};
const StopDeath kStopDeaths[] = {
    {"KilledAsTheOutcomeIsHandedToTheRecord", KillAt::HandOn, {}},
    {"KilledOnceTheRecordHoldsTheOutcome", KillAt::Recorded, {}},
    {"KilledAtTheFinishedEvent", KillAt::Event, {}},
    {"NotKilled", KillAt::Nowhere, {}},
    {"KilledAfter0us", KillAt::Nowhere, 0us},
    {"KilledAfter2000us", KillAt::Nowhere, 2000us},
    {"KilledAfter10000us", KillAt::Nowhere, 10000us},
    {"KilledAfter30000us", KillAt::Nowhere, 30000us},
    {"KilledAfter60000us", KillAt::Nowhere, 60000us},
    {"KilledAfter120000us", KillAt::Nowhere, 120000us},
    {"KilledAfter250000us", KillAt::Nowhere, 250000us},
    {"KilledAfter500000us", KillAt::Nowhere, 500000us},
};

class RecordingStopKills : public RecordingStopDeaths,
                           public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(RecordingStopKills, LeaveTheRecordNamingAudioThatIsThere) {
    const StopRoad& road = kStopRoads[std::get<0>(GetParam())];
    const StopDeath& death = kStopDeaths[std::get<1>(GetParam())];
    std::vector<fs::path> raw = {paths::capture_wav_path(road.meeting ? "meeting" : "dictation")};
    if (road.meeting)
        raw.push_back(paths::capture_wav_path("meeting"));
    for (const auto& file : raw)
        write_file(file, speech());

    stop_in_child(road.meeting, road.keep_audio, raw, death.at, death.delay);

    auto journals = capture::find_journals();
    ASSERT_EQ(journals.size(), 1u);
    auto journal = capture::read_journal(journals.front());
    ASSERT_TRUE(journal.ok()) << journal.error().chain();
    if (journal->stopped && !journal->audio.empty()) {
        for (const auto& file : journal->audio)
            EXPECT_TRUE(whole_wav(file)) << "handed on: " << file;
        if (journal->kept_audio)
            EXPECT_TRUE(whole_wav(*journal->kept_audio)) << "kept: " << *journal->kept_audio;
    } else {
        for (const auto& file : raw)
            EXPECT_TRUE(whole_wav(file)) << "raw: " << file;
    }
    if (death.at == KillAt::Nowhere && !death.delay) {
        EXPECT_TRUE(journal->stopped);
        EXPECT_FALSE(journal->audio.empty());
    }
    // The stop keeps nothing itself: every copy is its record's.
    EXPECT_EQ(named_in(tmp_ / "export" / "Recordings", false), std::vector<fs::path>{});
    EXPECT_EQ(named_in(tmp_ / "export" / "Recordings", true), std::vector<fs::path>{});

    // The next start keeps the audio once (a meeting's part no line holds, a
    // dictation no page transcribed), linked to the one row.
    const auto added = complete_at_next_start();
    const auto kept = named_in(tmp_ / "export" / "Recordings");
    EXPECT_EQ(named_in(tmp_ / "export" / "Recordings", true), std::vector<fs::path>{});
    ASSERT_EQ(kept.size(), 1u) << "one kept copy";
    EXPECT_TRUE(whole_wav(kept.front()));
    if (road.meeting) {
        ASSERT_EQ(added.size(), 1u) << "one row";
        EXPECT_EQ(added.front().audio_path, kept.front().string()) << "the row links its kept copy";
    }
    EXPECT_EQ(capture::find_journals(), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    EachRoadAndDeath, RecordingStopKills,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kStopRoads))),
                     testing::Range(0, static_cast<int>(std::size(kStopDeaths)))),
    [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
        return std::string(kStopRoads[std::get<0>(info.param)].name) + "_" +
               kStopDeaths[std::get<1>(info.param)].name;
    });

// A meeting whose stop could not make one file of its two channels (the
// scratch disk filled at the mix, or no ffmpeg): its record keeps them, as
// their mix when they can be mixed, else each channel whole beside the
// other, in Recordings or, when Recordings is missing or full, in the data
// folder's. No channel is ever lost, and the one row links a kept copy.
TEST_F(RecordingStopDeaths, AMeetingsChannelsTheStopCouldNotMixAreAllKept) {
    enum class Stop { FullAtTheMix, NoFfmpeg };
    enum class Recordings { There, Missing, Full };
    struct Case {
        std::string name;
        Stop stop;
        bool mixed_later;  // ffmpeg is there for the completion
        Recordings recordings;
        std::size_t kept;  // the files kept: one mix, or each channel
    };
    const Case cases[] = {
        {"the scratch disk filled at the mix", Stop::FullAtTheMix, true, Recordings::There, 1},
        {"the scratch disk filled at the mix, no ffmpeg later", Stop::FullAtTheMix, false,
         Recordings::There, 2},
        {"no ffmpeg, Recordings missing", Stop::NoFfmpeg, false, Recordings::Missing, 2},
        {"no ffmpeg, Recordings full", Stop::NoFfmpeg, false, Recordings::Full, 2},
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::set<std::string> rows;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::SmallTmpfs scratch(4 * 1024 * 1024);
        ORVEL_REQUIRE_TMPFS(scratch);
        testing_support::SmallTmpfs full(64 * 1024);
        ORVEL_REQUIRE_TMPFS(full);
        testing_support::fill_up(full.path());
        if (c.stop == Stop::FullAtTheMix) {
            env_.set("XDG_CACHE_HOME", scratch.path().string());
            env_.set("XDG_RUNTIME_DIR", scratch.path().string());
        }
        fs::path export_dir = tmp_ / "export";
        if (c.recordings == Recordings::Missing) {
            write_file(tmp_ / "blocker", "");
            export_dir = tmp_ / "blocker" / "export";
        } else if (c.recordings == Recordings::Full) {
            export_dir = full / "export";
        }
        write_file(tmp_ / "data/com.orvel.app/settings.json",
                   R"({"storage": {"exportDir": ")" + export_dir.string() + R"("}})");
        env_.set("PATH", c.stop == Stop::NoFfmpeg ? (tmp_ / "no-tools").string() : path);

        // 3 s at 48 kHz: each normalised channel is a third of its raw
        // recording; the disk has room for both, not for their mix.
        const std::vector<fs::path> raw = {paths::capture_wav_path("meeting"),
                                           paths::capture_wav_path("meeting")};
        write_file(raw[0], capture_testing::mono16_wav(
                               48000, capture_testing::tone_between_silences(48000, 3.0, 300)));
        write_file(raw[1], capture_testing::mono16_wav(
                               48000, capture_testing::tone_between_silences(48000, 3.0, 500)));
        stop_in_child(true, false, raw, KillAt::Nowhere, std::nullopt, [&] {
            if (c.stop != Stop::FullAtTheMix)
                return;
            const auto free = testing_support::free_bytes(scratch.path());
            const std::uintmax_t room = 3 * 96'000;
            ASSERT_GT(free, room);
            write_file(scratch / "filler", std::string((free - room) / 4096 * 4096, 'f'));
        });

        env_.set("PATH", c.mixed_later ? path : (tmp_ / "no-tools").string());
        const auto added = new_rows(complete_at_next_start(), rows);
        env_.set("PATH", path);
        const fs::path folder = c.recordings == Recordings::There
                                    ? export_dir / "Recordings"
                                    : tmp_ / "data/com.orvel.app/Recordings";
        const auto kept = named_in(folder);
        EXPECT_EQ(named_in(folder, true), std::vector<fs::path>{});
        ASSERT_EQ(kept.size(), c.kept);
        for (const auto& file : kept) {
            EXPECT_TRUE(whole_wav(file)) << file;
            EXPECT_GT(capture_testing::probe_duration(file), 2.9) << file;
            EXPECT_EQ(capture_testing::probe_stream(file)["channels"], c.kept == 1 ? 2 : 1) << file;
        }
        ASSERT_EQ(added.size(), 1u) << "one row";
        ASSERT_TRUE(added.front().audio_path) << "the row links no kept copy";
        EXPECT_NE(std::find(kept.begin(), kept.end(), fs::path(*added.front().audio_path)),
                  kept.end())
            << "the row links " << *added.front().audio_path;
        EXPECT_EQ(capture::find_journals(), std::vector<fs::path>{});
        for (const auto& file : raw)
            EXPECT_FALSE(fs::exists(file)) << file;
        fs::remove_all(tmp_ / "export");
        fs::remove_all(tmp_ / "data/com.orvel.app/Recordings");
        fs::remove(tmp_ / "blocker");
        env_.set("XDG_CACHE_HOME", (tmp_ / "cache").string());
        env_.set("XDG_RUNTIME_DIR", (tmp_ / "run").string());
    }
}

}  // namespace
