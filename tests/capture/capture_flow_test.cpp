// Capture start, pause, resume and stop against a real sound server: a
// private PulseAudio daemon whose test microphone hears what is played into
// the "mic_feed" sink, and whose default output is the "speakers" sink.
#include "audio/levels.h"
#include "audio/wav_read.h"
#include "capture/capture_pause.h"
#include "capture/capture_start.h"
#include "capture/capture_state.h"
#include "capture/capture_stop.h"
#include "capture/input_devices.h"
#include "capture/vad.h"
#include "core/paths.h"

#include "capture_testing.h"
#include "pulse_server.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/file_call_seam.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using capture::StartRequest;
using capture_testing::PulseServer;
using core::Json;
using testing_support::TempDir;

class EventLog {
  public:
    void add(std::string_view name, const Json& payload) {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(name), payload);
        }
        changed_.notify_all();
    }
    // The first event of that name satisfying `match`, waiting for it.
    Json wait_for(
        const std::string& name,
        const std::function<bool(const Json&)>& match = [](const Json&) { return true; }) {
        std::unique_lock lock(mutex_);
        Json found;
        changed_.wait_for(lock, capture_testing::kHangBound, [&] {
            for (const auto& [event, payload] : events_) {
                if (event == name && match(payload)) {
                    found = payload;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<Json> all(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& [event, payload] : events_) {
            if (event == name)
                out.push_back(payload);
        }
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Json>> events_;
};

class Capture : public capture_testing::WithPulseServer {
  protected:
    static void SetUpTestSuite() {
        WithPulseServer::SetUpTestSuite();
        sounds_ = std::make_unique<TempDir>();
        speech_ = capture_testing::spoken_phrase(sounds_->path(), "speech",
                                                 "Please write this down, the meeting starts at "
                                                 "nine tomorrow morning.");
        other_speech_ = capture_testing::spoken_phrase(sounds_->path(), "other",
                                                       "Thank you, everyone, see you next week.");
    }
    static void TearDownTestSuite() {
        sounds_.reset();
        WithPulseServer::TearDownTestSuite();
    }

    void SetUp() override {
        env.set("HOME", tmp.path().string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
        fs::create_directories(tmp / "run");
        testing_support::write_file(
            tmp / "data/com.orvel.app/settings.json",
            Json{{"storage", {{"exportDir", (tmp / "export").string()}}}}.dump());
        state.hooks.tray_recording = [this](bool meeting) {
            note(fmt::format("tray {}", meeting));
        };
        state.hooks.meeting_started = [this](std::uint64_t, bool auto_start) {
            note(fmt::format("meeting started, auto {}", auto_start));
        };
        state.hooks.meeting_finished = [this](std::uint64_t id,
                                              const std::vector<fs::path>& files) {
            note(fmt::format("meeting {} finished with {} files", id, files.size()));
        };
        state.hooks.stopping = [this] { note("stopping"); };
        state.hooks.paused = [this] { note("paused"); };
        state.hooks.resumed = [this] { note("resumed"); };
    }
    void TearDown() override {
        // The level ticker of a stopped capture ends with its final 0.
        if (!events.all("capture:finished").empty()) {
            events.wait_for("hud:level", [](const Json& p) { return p["level"] == 0; });
        }
        runtime.shutdown();
    }

    core::Result<std::uint64_t> start(std::string profile, bool keep_audio = false,
                                      std::optional<std::string> mic = std::nullopt) {
        return capture::start_recording(
            app, state, StartRequest{std::move(profile), std::move(mic), keep_audio, std::nullopt});
    }
    core::Result<capture::CaptureFinished> stop() { return capture::stop_recording(app, state); }
    void note(std::string call) {
        std::lock_guard lock(calls_mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take_calls() {
        std::lock_guard lock(calls_mutex);
        return std::exchange(calls, {});
    }
    // Plays while the test goes on; get() waits for the end.
    std::future<void> play(const fs::path& file, const std::string& sink = "mic_feed") {
        return std::async(std::launch::async, [file, sink] { pulse().play(file, sink); });
    }
    fs::path scratch() const { return paths::temp_dir(); }

    static inline std::unique_ptr<TempDir> sounds_;
    static inline fs::path speech_;
    static inline fs::path other_speech_;

    TempDir tmp;
    testing_support::EnvGuard env;
    core::Runtime runtime{1, 2};
    EventLog events;
    core::App app{runtime, [this] {
                      core::App::Hooks hooks;
                      hooks.emit = [this](std::string_view name, const Json& payload) {
                          events.add(name, payload);
                      };
                      return hooks;
                  }()};
    capture::CaptureState state;
    std::mutex calls_mutex;
    std::vector<std::string> calls;
};

TEST_F(Capture, ListsTheInputsWithIdsCaptureStartTakes) {
    auto inputs = capture::list_inputs();
    ASSERT_TRUE(inputs.ok()) << inputs.error().chain();
    // Outputs are counted but not listed: speakers (0), microphone feed (1).
    EXPECT_EQ(capture::input_devices_json(*inputs),
              Json::parse(R"([{"id":"2","name":"Test microphone","isDefault":true}])"));
}

TEST_F(Capture, RefusalsStoreNothingAndTakeNoId) {
    struct Case {
        std::string profile;
        std::optional<std::string> mic;
        std::string message;
    };
    const Case cases[] = {
        {"Meeting", std::nullopt, "unknown capture profile: Meeting"},
        {"meeting ", std::nullopt, "unknown capture profile: meeting "},
        {"dictation", "-1", "invalid mic device id"},
        {"dictation", "+", "invalid mic device id"},
        {"dictation", "2a", "invalid mic device id"},
        {"dictation", "18446744073709551616", "invalid mic device id"},
        {"dictation", "0", "failed to get microphone input config"},
        {"dictation", "3", "microphone device not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " / " + c.mic.value_or("none"));
        auto refused = start(c.profile, false, c.mic);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), c.message);
    }
    auto output = start("dictation", false, "0");
    EXPECT_THAT(output.error().chain(), ::testing::HasSubstr("Device does not support input"));

    auto file_job = state.activity.claim(capture::Activity::FileJob);
    ASSERT_TRUE(std::holds_alternative<capture::ActivityHold>(file_job));
    auto during_file_job = start("meeting");
    ASSERT_FALSE(during_file_job.ok());
    EXPECT_NE(during_file_job.error().find<capture::FileTranscribeInProgress>(), nullptr);
    EXPECT_TRUE(take_calls().empty());  // the tray was never touched
    EXPECT_FALSE(capture::is_meeting_recording(state).has_value());

    // A dictation may run beside a file job; it is the first capture: id 1.
    auto first = start("dictation", false, "+2");
    ASSERT_TRUE(first.ok()) << first.error().chain();
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(capture::is_meeting_recording(state), false);
    auto second = start("dictation");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "a recording is already in progress");
    ASSERT_TRUE(stop().ok());
    auto next = start("dictation", false, "   ");
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(*next, 2u);
    ASSERT_TRUE(stop().ok());
}

TEST_F(Capture, StopAndPauseWithNothingRecording) {
    auto stopped = stop();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message(), "no recording in progress");
    // The tray and the meeting link are reset first in any case.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"tray false", "stopping"}));
    EXPECT_EQ(capture::pause_recording(state).error().message(), "no recording in progress");
    EXPECT_EQ(capture::resume_recording(state).error().message(), "no recording in progress");
    EXPECT_TRUE(take_calls().empty());
}

// The application may end while it records (a quit, the session ending): the
// capture is then dropped without a stop, and the application handle and what
// its emit hook reaches go right after it. The level ticker ends with the
// capture, after its final 0, so it never emits through what is gone.
TEST_F(Capture, ACaptureDroppedWithoutAStopEndsItsLevelTickerFirst) {
    struct Case {
        const char* profile;
        bool whole_state;  // the capture state itself goes, not only its capture
    };
    const Case cases[] = {
        {"dictation", false},
        {"meeting", false},
        {"dictation", true},
        {"meeting", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, whole state {}", c.profile, c.whole_state));
        auto seen = std::make_unique<EventLog>();
        core::App::Hooks hooks;
        hooks.emit = [log = seen.get()](std::string_view name, const Json& payload) {
            log->add(name, payload);
        };
        auto owner = std::make_unique<core::App>(runtime, std::move(hooks));
        auto owned_state = std::make_unique<capture::CaptureState>();
        auto id = capture::start_recording(*owner, *owned_state,
                                           StartRequest{c.profile, std::nullopt, false, {}});
        ASSERT_TRUE(id.ok()) << id.error().chain();
        ASSERT_TRUE(capture_testing::eventually([&] { return seen->all("hud:level").size() >= 2; }))
            << "the ticker never ran";

        if (c.whole_state)
            owned_state.reset();
        else
            capture::drop_recording(*owned_state);
        EXPECT_EQ(capture_testing::threads_named("hud-level"), 0u);
        auto levels = seen->all("hud:level");
        ASSERT_FALSE(levels.empty());
        EXPECT_EQ(levels.back(), (Json{{"level", 0}}));
        EXPECT_TRUE(seen->all("capture:finished").empty());
        if (owned_state) {
            EXPECT_FALSE(capture::is_meeting_recording(*owned_state).has_value());
        }

        // A ticker still running would now emit through freed memory.
        owner.reset();
        seen.reset();
    }
}

TEST_F(Capture, DictationWithSpeech) {
    auto id = start("dictation");
    ASSERT_TRUE(id.ok()) << id.error().chain();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"tray false"});
    EXPECT_TRUE(capture::live_taps(state).empty());
    play(speech_).get();
    auto finished = stop();
    ASSERT_TRUE(finished.ok()) << finished.error().chain();

    Json event = events.wait_for("capture:finished");
    EXPECT_EQ(event, capture::capture_finished_json(*finished));
    EXPECT_EQ(event["captureId"], *id);
    ASSERT_EQ(event["sources"].size(), 1u);
    const Json& mic = event["sources"][0];
    EXPECT_EQ(mic["kind"], "mic");
    EXPECT_EQ(mic["hasSpeech"], true);
    EXPECT_EQ(mic["strongSpeech"], true);
    EXPECT_GE(mic["strongMs"].get<std::uint32_t>(), 500u);
    EXPECT_LT(mic["speechMs"].get<std::uint32_t>(), 10000u);
    EXPECT_EQ(event["hasSpeech"], true);
    EXPECT_EQ(event["wavPath"], mic["wavPath"]);

    fs::path wav = event["wavPath"].get<std::string>();
    auto stream = capture_testing::probe_stream(wav);
    EXPECT_EQ(stream["codec_name"], "pcm_s16le");
    EXPECT_EQ(stream["sample_rate"], "16000");
    EXPECT_EQ(stream["channels"], 1);
    EXPECT_EQ(stream["bits_per_sample"], 16);
    // The raw recording is gone: the scratch folder holds the normalised file only.
    std::vector<fs::path> scratch_files;
    for (const auto& entry : fs::directory_iterator(scratch()))
        scratch_files.push_back(entry.path());
    EXPECT_EQ(scratch_files, std::vector<fs::path>{wav});

    // The HUD heard the speech.
    auto levels = events.all("hud:level");
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(),
                            [](const Json& p) { return p["level"].get<double>() > 0.3; }));
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"tray false", "stopping"}));
}

TEST_F(Capture, MeetingRecordsTheMicrophoneAndTheSystemAudio) {
    auto id = start("meeting", true);
    ASSERT_TRUE(id.ok()) << id.error().chain();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"meeting started, auto false", "tray true"}));
    EXPECT_EQ(capture::is_meeting_recording(state), true);
    auto taps = capture::live_taps(state);
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_FALSE(taps[0]->is_system());
    EXPECT_TRUE(taps[1]->is_system());

    // The stop keeps nothing in Recordings itself: the files there stay
    // as they are, and no copy joins them.
    fs::path recordings = tmp / "export/Recordings";
    testing_support::write_file(recordings / "Meeting older.wav", "older");

    auto mic_speech = play(speech_);
    auto system_speech = play(other_speech_, "speakers");
    mic_speech.get();
    system_speech.get();
    EXPECT_GT(taps[0]->drain_pending(), 0u);  // the live taps heard it too
    EXPECT_GT(taps[1]->drain_pending(), 0u);
    auto finished = stop();
    ASSERT_TRUE(finished.ok()) << finished.error().chain();

    Json event = events.wait_for("capture:finished");
    ASSERT_EQ(event["sources"].size(), 2u);
    EXPECT_EQ(event["sources"][0]["kind"], "mic");
    EXPECT_EQ(event["sources"][1]["kind"], "system");
    EXPECT_EQ(event["sources"][0]["hasSpeech"], true);
    EXPECT_EQ(event["sources"][1]["hasSpeech"], true);

    // The mix, handed on in the scratch folder for its record to keep.
    fs::path mix_file = event["wavPath"].get<std::string>();
    EXPECT_EQ(mix_file.parent_path(), scratch());
    EXPECT_EQ(testing_support::files_in(recordings),
              std::vector<fs::path>{recordings / "Meeting older.wav"});
    EXPECT_EQ(testing_support::read_file(recordings / "Meeting older.wav"), "older");
    auto mix = capture_testing::probe_stream(mix_file);
    EXPECT_EQ(mix["channels"], 2);
    EXPECT_EQ(mix["sample_rate"], "16000");
    // The per-source files stay in the scratch folder for the polish pass.
    for (const auto& source : event["sources"]) {
        fs::path wav = source["wavPath"].get<std::string>();
        EXPECT_EQ(wav.parent_path(), scratch());
        EXPECT_EQ(capture_testing::probe_stream(wav)["channels"], 1);
    }
    // The meeting link learns which files the meeting handed on: the mix and
    // both sources.
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"tray false", "stopping",
                                        fmt::format("meeting {} finished with 3 files", *id)}));
    EXPECT_FALSE(capture::is_meeting_recording(state).has_value());
}

// A scratch disk that fills up mid-dictation: never a finish that looks
// complete. Either the recording is reported cut short (with the seconds
// lost) and its file's header matches its data, or it is reported cut short
// with no file at all, or the stop fails.
TEST_F(Capture, AFullScratchDiskIsNeverASilentSuccess) {
    testing_support::SmallTmpfs disk(256 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    env.set("XDG_CACHE_HOME", disk.path().string());
    ASSERT_TRUE(start("dictation").ok());
    play(speech_).get();
    auto finished = stop();
    if (!finished.ok()) {
        EXPECT_TRUE(events.all("capture:finished").empty());
        return;
    }
    Json event = events.wait_for("capture:finished");
    ASSERT_TRUE(event.contains("lostSec")) << event;
    EXPECT_GT(event["lostSec"].get<double>(), 1.0);
    if (finished->wav_path.empty()) {  // not even a normalised copy fitted
        EXPECT_TRUE(finished->sources.empty());
        return;
    }
    std::ifstream in(finished->wav_path, std::ios::binary);
    auto header = audio::read_wav_header(in);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->data_bytes,
              fs::file_size(finished->wav_path) - static_cast<std::uint64_t>(in.tellg()));
}

// A disk that refuses to rewrite the recordings' headers at the stop (a
// full copy-on-write file system), and again on the recorder's second try:
// every raw recording's header still says it holds nothing, yet the stop
// hands on all of the speech, for a dictation as for a meeting.
TEST_F(Capture, AHeaderTheDiskRefusesAtTheStopLosesNoSpeech) {
    for (const bool meeting : {false, true}) {
        SCOPED_TRACE(meeting ? "meeting" : "dictation");
        std::atomic<int> refused{0};
        testing_support::refuse_writes(
            [&refused](const fs::path& file, std::size_t length, long offset) {
                const bool raw = paths::capture_kind_of(file.filename().string()).has_value();
                if (!raw || length != 4 || offset <= 0 || offset >= 128)
                    return 0;
                ++refused;
                return ENOSPC;
            });
        ASSERT_TRUE(start(meeting ? "meeting" : "dictation").ok());
        auto mic_speech = play(speech_);
        std::optional<std::future<void>> system_speech;
        if (meeting)
            system_speech = play(other_speech_, "speakers");
        mic_speech.get();
        if (system_speech)
            system_speech->get();
        auto finished = stop();
        testing_support::refuse_writes({});
        ASSERT_TRUE(finished.ok()) << finished.error().chain();
        EXPECT_GT(refused.load(), 0);
        EXPECT_TRUE(finished->has_speech);
        EXPECT_EQ(finished->sources.size(), meeting ? 2u : 1u);
        EXPECT_EQ(finished->channels, std::vector<fs::path>{});
        // What is handed on holds the speech the gate hears.
        for (const auto& source : finished->sources) {
            auto gate = capture::vad::speech_gate_of_wav(source.wav_path);
            ASSERT_TRUE(gate.ok()) << gate.error().chain();
            EXPECT_TRUE(gate->has_speech) << source.kind;
        }
        auto handed_on = capture::vad::speech_gate_of_wav(finished->wav_path);
        ASSERT_TRUE(handed_on.ok()) << handed_on.error().chain();
        EXPECT_TRUE(handed_on->has_speech);
        events.wait_for("hud:level", [](const Json& p) { return p["level"] == 0; });
        fs::remove_all(scratch());
    }
}

// The raw recordings in `folder` that hold audio past their header.
std::size_t raw_recordings_with_audio(const fs::path& folder) {
    constexpr std::uintmax_t kPastAnyHeader = 4096;
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code error;
        found += paths::capture_kind_of(entry.path().filename().string()).has_value() &&
                 entry.file_size(error) > kPastAnyHeader && !error;
    }
    return found;
}

// A scratch disk that fills up while a meeting records: the stop still ends
// the meeting and says how many seconds were lost, what was saved before is
// untouched, and the raw recordings, which no transcript may hold and no
// normalised file replaced, stay where they are, whatever keep-audio says:
// the stop keeps nothing itself, the recording's record keeps them.
TEST_F(Capture, AMeetingWhoseScratchDiskFillsUpEndsWithTheSecondsLost) {
    struct Case {
        const char* name;
        bool keep_audio;
        bool recordings_on_the_disk;
    };
    const Case cases[] = {
        {"keep audio", true, false},
        {"no audio kept", false, false},
        {"keep audio, Recordings full too", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::SmallTmpfs disk(1024 * 1024);
        ORVEL_REQUIRE_TMPFS(disk);
        env.set("XDG_CACHE_HOME", disk.path().string());
        // The export folder of the settings, on the small disk or beside it.
        const fs::path export_dir = c.recordings_on_the_disk ? disk / "export" : tmp / "beside";
        fs::create_directories(export_dir);
        fs::create_directory_symlink(export_dir, tmp / "export");
        const fs::path recordings = export_dir / "Recordings";
        const fs::path saved_before = recordings / "Meeting saved before.wav";
        testing_support::write_file(saved_before, "saved before");
        const fs::path handed_on = scratch() / "polish source of an earlier meeting.wav";
        testing_support::write_file(handed_on, "handed on");
        const std::size_t finishes = events.all("capture:finished").size();

        auto id = start("meeting", c.keep_audio);
        ASSERT_TRUE(id.ok()) << id.error().chain();
        auto mic_speech = play(speech_);
        auto system_speech = play(other_speech_, "speakers");
        // The disk fills while both recordings are being written.
        ASSERT_TRUE(testing_support::eventually(
            [&] { return raw_recordings_with_audio(scratch()) == 2; }, std::chrono::minutes(2)));
        testing_support::fill_up(scratch());
        mic_speech.get();
        system_speech.get();
        auto finished = stop();
        ASSERT_TRUE(finished.ok()) << finished.error().chain();

        auto finishes_now = events.all("capture:finished");
        ASSERT_EQ(finishes_now.size(), finishes + 1);
        const Json& event = finishes_now.back();
        ASSERT_TRUE(event.contains("lostSec")) << event;
        EXPECT_GT(event["lostSec"].get<double>(), 1.0) << event;
        EXPECT_FALSE(capture::is_meeting_recording(state).has_value());
        EXPECT_EQ(testing_support::read_file(saved_before), "saved before");
        EXPECT_EQ(testing_support::read_file(handed_on), "handed on");

        std::size_t left_raw = 0;
        std::string listing;
        for (const auto& entry : fs::recursive_directory_iterator(disk.path())) {
            left_raw += paths::capture_kind_of(entry.path().filename().string()).has_value();
            listing += entry.path().string() + "\n";
        }
        EXPECT_EQ(left_raw, 2u) << event << listing;
        EXPECT_EQ(testing_support::files_in(recordings), std::vector<fs::path>{saved_before})
            << event;
        fs::remove(tmp / "export");
        fs::remove_all(tmp / "beside");
    }
}

TEST_F(Capture, DictationKeepsNoCopy) {
    ASSERT_TRUE(start("dictation", true).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto finished = stop();
    ASSERT_TRUE(finished.ok());
    EXPECT_EQ(finished->wav_path.parent_path(), scratch());
    EXPECT_FALSE(fs::exists(tmp / "export/Recordings"));
    // Silence only: no speech anywhere.
    EXPECT_FALSE(finished->has_speech);
    EXPECT_EQ(finished->sources.size(), 1u);
}

TEST_F(Capture, PauseLeavesAGapFreeFileWithoutThePausedStretch) {
    fs::path tone = sounds_->path() / "tone.wav";
    testing_support::write_file(
        tone, capture_testing::mono16_wav(48000, capture_testing::sine(48000, 6.0, 440, 0.3f)));
    auto playing = play(tone);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(start("dictation").ok());
    auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto paused = Clock::now();
    ASSERT_TRUE(capture::pause_recording(state).ok());
    ASSERT_TRUE(capture::pause_recording(state).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(capture::resume_recording(state).ok());
    auto resumed = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto stopped = Clock::now();
    auto finished = stop();
    ASSERT_TRUE(finished.ok()) << finished.error().chain();
    playing.get();

    EXPECT_GE(finished->duration_sec, 5u);  // the duration counts the pause
    // The file lasts as long as the capture ran unpaused (give or take the
    // device's latency); the 2 s pause is not in it.
    double unpaused =
        std::chrono::duration<double>((paused - started) + (stopped - resumed)).count();
    double recorded = capture_testing::probe_duration(finished->wav_path);
    EXPECT_NEAR(recorded, unpaused, 0.5);
    // The tone runs through the whole file: no stretch of silence where the
    // pause was.
    auto audio = audio::read_wav_mono(finished->wav_path);
    ASSERT_TRUE(audio.ok());
    auto levels = audio::frame_levels_db(audio->samples, 480);
    ASSERT_GT(levels.size(), 20u);
    for (std::size_t i = 3; i + 3 < levels.size(); ++i) {
        ASSERT_GT(levels[i], -30.0f) << "frame " << i << " of " << levels.size();
    }
    auto calls = take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "paused"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resumed"), 1);
    auto levels_shown = events.all("hud:level");
    EXPECT_TRUE(std::any_of(levels_shown.begin(), levels_shown.end(),
                            [](const Json& p) { return p["level"].get<double>() > 0.3; }));
}

}  // namespace
