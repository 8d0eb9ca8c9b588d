// Capture stop over recorders that have already finished: what it makes of
// each source's samples, and how it copes when a source fails.
#include "capture/capture_stop.h"
#include "audio/wav_read.h"
#include "capture/capture_state.h"
#include "capture/hud_level.h"
#include "core/paths.h"

#include "capture_testing.h"
#include "support/env_guard.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using capture::CaptureSource;
using capture::recorder::RecorderHandle;
using capture::recorder::RecorderResult;
using capture_testing::ended_recorder;
using core::Json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::uint32_t kUnknownMs = 4294967295u;

class CaptureStop : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("HOME", tmp.path().string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
        env.set("XDG_CACHE_HOME", (tmp / "cache").string());
        fs::create_directories(tmp / "run");
        state.hooks.tray_recording = [this](bool meeting) {
            calls.push_back(meeting ? "tray on" : "tray off");
        };
        state.hooks.stopping = [this] { calls.push_back("stopping"); };
    }
    void TearDown() override { runtime.shutdown(); }

    // 3 s at 16 kHz: silence with one second of a loud tone (speech to the gate).
    fs::path speech_wav(const std::string& name) {
        auto samples = std::vector<float>(16000, 0.0f);
        auto tone = capture_testing::sine(16000, 1.0, 300, 0.4f);
        samples.insert(samples.end(), tone.begin(), tone.end());
        samples.resize(48000, 0.0f);
        return wav(name, capture_testing::mono16_wav(16000, samples));
    }
    fs::path silent_wav(const std::string& name) {
        return wav(name, capture_testing::mono16_wav(16000, std::vector<float>(16000, 0.0f)));
    }
    fs::path wav(const std::string& name, const std::string& bytes) {
        fs::path path = tmp / "raw" / name;
        write_file(path, bytes);
        return path;
    }
    void store(std::vector<RecorderHandle> recorders, bool meeting, bool keep_audio = false,
               std::chrono::milliseconds age = std::chrono::milliseconds(0)) {
        capture::ActiveCapture active;
        active.recorders = std::move(recorders);
        active.started = std::chrono::steady_clock::now() - age;
        active.level = std::make_shared<capture::LevelCell>();
        auto ticker = capture::spawn_hud_ticker(app, active.level);
        EXPECT_TRUE(ticker.ok());
        if (ticker)
            active.hud_ticker = std::move(*ticker);
        active.id = 7;
        active.keep_audio = keep_audio;
        active.is_meeting = meeting;
        *state.active.lock() = std::move(active);
    }
    Json finished_event() {
        std::lock_guard lock(events_mutex);
        for (const auto& [name, payload] : events) {
            if (name == "capture:finished")
                return payload;
        }
        return nullptr;
    }

    TempDir tmp;
    testing_support::EnvGuard env;
    core::Runtime runtime{1, 1};
    std::mutex events_mutex;
    std::vector<std::pair<std::string, Json>> events;
    core::App app{runtime, [this] {
                      core::App::Hooks hooks;
                      hooks.emit = [this](std::string_view name, const Json& payload) {
                          std::lock_guard lock(events_mutex);
                          events.emplace_back(std::string(name), payload);
                      };
                      return hooks;
                  }()};
    capture::CaptureState state;
    std::vector<std::string> calls;
};

// A record the disk refused still names the raw recordings: they stay, and
// the files handed on go to whoever holds the record in memory.
TEST_F(CaptureStop, RawRecordingsStayWhenTheOutcomeCannotBeRecorded) {
    for (const bool written : {true, false}) {
        SCOPED_TRACE(written ? "recorded" : "the record refused");
        auto raw = speech_wav(written ? "mic-recorded.wav" : "mic-refused.wav");
        store({}, false);
        state.active.lock()->value().recorders.push_back(ended_recorder(
            CaptureSource::Microphone, RecorderResult{raw, 48000, CaptureSource::Microphone}));
        auto taken = capture::take_recording(state, std::nullopt);
        ASSERT_TRUE(taken.ok() && taken->has_value());
        bool handed_on = false;
        auto finished = capture::stop_recording(
            app, state, std::move(**taken),
            [&](const core::Result<capture::CaptureFinished>& outcome) {
                handed_on = outcome.ok() && fs::exists(outcome.value().wav_path);
                return written;
            });
        ASSERT_TRUE(finished.ok()) << finished.error().chain();
        EXPECT_TRUE(handed_on);
        EXPECT_EQ(fs::exists(raw), !written);
    }
}

TEST_F(CaptureStop, DictationWithSpeech) {
    auto raw = speech_wav("mic.wav");
    store({}, false);
    state.active.lock()->value().recorders.push_back(ended_recorder(
        CaptureSource::Microphone, RecorderResult{raw, 48000, CaptureSource::Microphone}));
    auto finished = capture::stop_recording(app, state);
    ASSERT_TRUE(finished.ok()) << finished.error().chain();
    // The level ticker has ended, its final 0 sent before the finish.
    EXPECT_EQ(capture_testing::threads_named("hud-level"), 0u);
    {
        std::lock_guard lock(events_mutex);
        auto named = [](const char* name) {
            return [name](const auto& event) { return event.first == name; };
        };
        auto last_level = std::find_if(events.rbegin(), events.rend(), named("hud:level"));
        auto finish = std::find_if(events.begin(), events.end(), named("capture:finished"));
        ASSERT_NE(last_level, events.rend());
        EXPECT_EQ(last_level->second, (Json{{"level", 0}}));
        EXPECT_LT(events.rend() - last_level - 1, finish - events.begin());
    }
    EXPECT_FALSE(fs::exists(raw));
    Json event = finished_event();
    EXPECT_EQ(event.size(), 6u);
    EXPECT_EQ(event["lostSec"], 0);
    EXPECT_EQ(event["captureId"], 7);
    EXPECT_EQ(event["durationSec"], 0);
    ASSERT_EQ(event["sources"].size(), 1u);
    EXPECT_EQ(event["sources"][0]["kind"], "mic");
    EXPECT_EQ(event["sources"][0]["hasSpeech"], true);
    EXPECT_EQ(event["sources"][0]["strongSpeech"], true);
    EXPECT_NEAR(event["sources"][0]["speechMs"].get<double>(), 1000, 60);
    EXPECT_EQ(event["wavPath"], event["sources"][0]["wavPath"]);
    EXPECT_EQ(calls, (std::vector<std::string>{"tray off", "stopping"}));
    EXPECT_FALSE(state.active.lock()->has_value());
}

// Audio that the disk refused: a recording cut short says so in its finish,
// and so does one that kept nothing at all, with no audio and the seconds
// lost as a field of its own.
TEST_F(CaptureStop, AudioTheDiskRefusedIsReported) {
    auto raw = speech_wav("mic.wav");
    store({}, false);
    RecorderResult cut{raw, 48000, CaptureSource::Microphone, 12.96, "No space left on device"};
    state.active.lock()->value().recorders.push_back(
        ended_recorder(CaptureSource::Microphone, cut));
    auto finished = capture::stop_recording(app, state);
    ASSERT_TRUE(finished.ok()) << finished.error().chain();
    EXPECT_EQ(finished_event()["lostSec"], 13.0);

    events.clear();
    auto empty = wav("empty.wav", "");
    store({}, false);
    RecorderResult nothing{empty, 0, CaptureSource::Microphone, 14.0, "No space left on device"};
    state.active.lock()->value().recorders.push_back(
        ended_recorder(CaptureSource::Microphone, nothing));
    auto emptied = capture::stop_recording(app, state);
    ASSERT_TRUE(emptied.ok()) << emptied.error().chain();
    Json event = finished_event();
    EXPECT_EQ(event["lostSec"], 14.0);
    EXPECT_EQ(event["wavPath"], "");
    EXPECT_EQ(event["sources"], Json::array());
    EXPECT_EQ(event["hasSpeech"], false);
}

TEST_F(CaptureStop, SourcesWithoutSamples) {
    // The system audio wrote nothing: the microphone alone, no mix.
    store({}, true);
    auto mic = speech_wav("mic.wav");
    auto system = silent_wav("system.wav");
    {
        auto active = state.active.lock();
        (*active)->recorders.push_back(ended_recorder(
            CaptureSource::Microphone, RecorderResult{mic, 48000, CaptureSource::Microphone}));
        (*active)->recorders.push_back(
            ended_recorder(CaptureSource::SystemLoopback,
                           RecorderResult{system, 0, CaptureSource::SystemLoopback}));
    }
    auto one = capture::stop_recording(app, state);
    ASSERT_TRUE(one.ok()) << one.error().chain();
    ASSERT_EQ(one->sources.size(), 1u);
    EXPECT_EQ(one->sources[0].kind, "mic");
    EXPECT_EQ(one->wav_path, one->sources[0].wav_path);
    EXPECT_FALSE(fs::exists(system));  // every raw recording is deleted

    // Nothing at all: the microphone's empty file, marked as no speech.
    store({}, true);
    auto empty_mic = wav("empty-mic.wav", capture_testing::wav_bytes({1, 1, 48000, 16, 2, 1}, ""));
    auto empty_system =
        wav("empty-system.wav", capture_testing::wav_bytes({1, 1, 48000, 16, 2, 1}, ""));
    {
        auto active = state.active.lock();
        (*active)->recorders.push_back(ended_recorder(
            CaptureSource::Microphone, RecorderResult{empty_mic, 0, CaptureSource::Microphone}));
        (*active)->recorders.push_back(
            ended_recorder(CaptureSource::SystemLoopback,
                           RecorderResult{empty_system, 0, CaptureSource::SystemLoopback}));
    }
    auto none = capture::stop_recording(app, state);
    ASSERT_TRUE(none.ok()) << none.error().chain();
    Json payload = capture::capture_finished_json(*none);
    EXPECT_EQ(payload["hasSpeech"], false);
    ASSERT_EQ(payload["sources"].size(), 1u);
    EXPECT_EQ(payload["sources"][0]["kind"], "mic");
    EXPECT_EQ(payload["sources"][0]["hasSpeech"], false);
    EXPECT_EQ(payload["sources"][0]["strongSpeech"], false);
    EXPECT_EQ(payload["sources"][0]["speechMs"], 0);
    EXPECT_EQ(payload["sources"][0]["strongMs"], 0);
    EXPECT_TRUE(fs::exists(none->wav_path));
}

TEST_F(CaptureStop, AFileTheGateCannotReadCountsAsSpeech) {
    // A recording ffmpeg reads but the gate does not: an RF64 header.
    auto raw = tmp / "raw/mic.wav";
    fs::create_directories(raw.parent_path());
    auto made = testing_support::run_child(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=300:duration=1", "-rf64", "always", "-f", "wav", raw.string()},
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    store({}, false);
    state.active.lock()->value().recorders.push_back(ended_recorder(
        CaptureSource::Microphone, RecorderResult{raw, 44100, CaptureSource::Microphone}));
    auto finished = capture::stop_recording(app, state);
    ASSERT_TRUE(finished.ok()) << finished.error().chain();
    const auto& source = finished->sources.at(0);
    EXPECT_TRUE(source.has_speech);
    EXPECT_TRUE(source.strong_speech);
    EXPECT_EQ(source.speech_ms, kUnknownMs);
    EXPECT_EQ(source.strong_ms, kUnknownMs);
}

// Recordings whose recorders could not write their headers' sizes (a full
// copy-on-write disk): the headers say they hold nothing, the files hold
// everything. They are never silence: each counts as speech, and what is
// handed on holds all of their audio.
TEST_F(CaptureStop, ARecordingWhoseHeaderWasNeverWrittenIsNotSilence) {
    auto unwritten_header = [this](const std::string& name) {
        auto path = speech_wav(name);
        std::string bytes = read_file(path);
        bytes.replace(4, 4, std::string(4, '\0'));
        bytes.replace(bytes.find("data") + 4, 4, std::string(4, '\0'));
        write_file(path, bytes);
        return path;
    };
    for (const bool meeting : {false, true}) {
        SCOPED_TRACE(meeting ? "meeting" : "dictation");
        events.clear();
        std::vector<fs::path> raws{unwritten_header(meeting ? "m-mic.wav" : "d-mic.wav")};
        std::vector<RecorderHandle> recorders;
        recorders.push_back(ended_recorder(
            CaptureSource::Microphone,
            RecorderResult{raws.back(), 48000, CaptureSource::Microphone, 0, "", true}));
        if (meeting) {
            raws.push_back(unwritten_header("m-system.wav"));
            recorders.push_back(ended_recorder(
                CaptureSource::SystemLoopback,
                RecorderResult{raws.back(), 48000, CaptureSource::SystemLoopback, 0, "", true}));
        }
        store(std::move(recorders), meeting);
        auto finished = capture::stop_recording(app, state);
        ASSERT_TRUE(finished.ok()) << finished.error().chain();
        EXPECT_TRUE(finished->has_speech);
        ASSERT_EQ(finished->sources.size(), raws.size());
        for (const auto& source : finished->sources) {
            EXPECT_TRUE(source.has_speech) << source.kind;
            EXPECT_EQ(source.speech_ms, kUnknownMs) << source.kind;
        }
        EXPECT_EQ(finished->channels, std::vector<fs::path>{});
        auto handed_on = audio::read_wav_mono(finished->wav_path);
        ASSERT_TRUE(handed_on.ok()) << handed_on.error().chain();
        EXPECT_NEAR(static_cast<double>(handed_on->samples.size()) / handed_on->sample_rate, 3.0,
                    0.05);
        // Their audio is in the file handed on: the raw recordings go.
        for (const auto& raw : raws)
            EXPECT_FALSE(fs::exists(raw)) << raw;
    }
}

TEST_F(CaptureStop, OneFailingSourceDoesNotCostTheMeetingTheOther) {
    struct Case {
        const char* name;
        bool mic_stops;       // else the mic's recorder ends without a result
        bool mic_normalises;  // else ffmpeg cannot read the mic's recording
        bool system_stops;
        bool system_normalises;
        std::vector<std::string> sources;  // the kinds handed on
    };
    const Case cases[] = {
        {"mic recorder lost", false, true, true, true, {"system"}},
        {"mic not normalised", true, false, true, true, {"system"}},
        {"nothing normalised", true, false, true, false, {}},
        {"no recorder gave a result", false, true, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto garbage = [&](const std::string& name) { return wav(name, "not audio at all"); };
        auto mic = c.mic_normalises ? speech_wav("mic.wav") : garbage("mic.wav");
        auto system = c.system_normalises ? speech_wav("system.wav") : garbage("system.wav");
        auto ended = [](bool stops, RecorderResult result) {
            return ended_recorder(result.source, stops ? std::optional(result) : std::nullopt);
        };
        std::vector<RecorderHandle> recorders;
        recorders.push_back(
            ended(c.mic_stops, RecorderResult{mic, 48000, CaptureSource::Microphone}));
        recorders.push_back(
            ended(c.system_stops, RecorderResult{system, 48000, CaptureSource::SystemLoopback}));
        store(std::move(recorders), true);
        auto finished = capture::stop_recording(app, state);

        // The meeting ends whatever failed: its transcript is in its live lines.
        ASSERT_TRUE(finished.ok()) << finished.error().chain();
        EXPECT_EQ(finished_event(), capture::capture_finished_json(*finished));
        std::vector<std::string> kinds;
        for (const auto& source : finished->sources)
            kinds.push_back(source.kind);
        EXPECT_EQ(kinds, c.sources);
        if (c.sources.empty())
            EXPECT_EQ(finished->wav_path, fs::path());
        else
            EXPECT_EQ(finished->wav_path, finished->sources[0].wav_path);
        // The raw recordings the stop knew of are gone, but one whose audio
        // no file handed on holds: that one is left to its record, named
        // among the channels when the other source was handed on. One whose
        // recorder gave no result is not the stop's to touch.
        EXPECT_EQ(fs::exists(mic), !c.mic_stops || !c.mic_normalises);
        EXPECT_EQ(fs::exists(system), !c.system_stops || !c.system_normalises);
        if (c.sources.size() == 1 && c.mic_stops && c.system_stops) {
            EXPECT_EQ(finished->channels,
                      (std::vector<fs::path>{finished->wav_path, c.mic_normalises ? system : mic}));
        } else {
            EXPECT_EQ(finished->channels, std::vector<fs::path>{});
        }
        EXPECT_FALSE(state.active.lock()->has_value());
    }

    // A dictation whose recorder gave no result fails with the recorder's error.
    events.clear();
    store({}, false);
    state.active.lock()->value().recorders.push_back(
        ended_recorder(CaptureSource::Microphone, std::nullopt));
    auto lost = capture::stop_recording(app, state);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().message(), "recorder thread did not return a result");
    EXPECT_TRUE(finished_event().is_null());
}

// A meeting's normalise and mix runs go below this process's priority, so
// that the live transcription finishing beside them keeps the CPU; a
// dictation's, which the user waits for, do not.
TEST_F(CaptureStop, AMeetingsFfmpegRunsBelowTheAppsPriority) {
    const fs::path log = tmp / "ffmpeg-nice.log";
    write_file(tmp / "bin" / "ffmpeg", "#!/bin/sh\necho \"$(/usr/bin/nice)\" >> '" + log.string() +
                                           "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    fs::permissions(tmp / "bin" / "ffmpeg", fs::perms::owner_all);
    env.set("PATH", (tmp / "bin").string());
    const int own = getpriority(PRIO_PROCESS, 0);
    const std::string lowered = std::to_string(std::min(own + 10, 19));

    struct Case {
        const char* name;
        bool meeting;
        std::vector<std::string> runs;  // the nice value of each ffmpeg run
    };
    const Case cases[] = {
        {"dictation", false, {std::to_string(own)}},
        {"meeting", true, {lowered, lowered, lowered}},  // two normalisations, one mix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        std::vector<RecorderHandle> recorders;
        recorders.push_back(ended_recorder(
            CaptureSource::Microphone,
            RecorderResult{speech_wav("mic.wav"), 48000, CaptureSource::Microphone}));
        if (c.meeting) {
            recorders.push_back(ended_recorder(
                CaptureSource::SystemLoopback,
                RecorderResult{speech_wav("system.wav"), 48000, CaptureSource::SystemLoopback}));
        }
        store(std::move(recorders), c.meeting);
        auto finished = capture::stop_recording(app, state);
        ASSERT_TRUE(finished.ok()) << finished.error().chain();
        std::vector<std::string> runs;
        std::istringstream lines(testing_support::read_file(log));
        for (std::string line; std::getline(lines, line);)
            runs.push_back(line);
        EXPECT_EQ(runs, c.runs);
    }
}

// A meeting whose scratch disk filled up, so that not even a converted copy
// of its audio can be written: the stop still ends it and reports the lost
// seconds, as a dictation's does, and its raw recordings, which no transcript
// may hold (the live one failed on the same disk), stay in the scratch folder
// for its record to keep whatever keep-audio says: the stop keeps nothing
// itself.
TEST_F(CaptureStop, AMeetingWhoseDiskFilledUpEndsWithTheSecondsLost) {
    write_file(tmp / "data/com.orvel.app/settings.json",
               Json{{"storage", {{"exportDir", (tmp / "export").string()}}}}.dump());
    for (bool keep_audio : {true, false}) {
        SCOPED_TRACE(keep_audio ? "keep audio" : "no audio kept");
        events.clear();
        // What a full disk leaves: recordings ffmpeg cannot convert.
        auto mic = wav("mic.wav", "RIFF cut short");
        auto system = wav("system.wav", "RIFF cut short");
        std::vector<RecorderHandle> recorders;
        recorders.push_back(ended_recorder(
            CaptureSource::Microphone, RecorderResult{mic, 4800, CaptureSource::Microphone, 25.42,
                                                      "No space left on device"}));
        recorders.push_back(
            ended_recorder(CaptureSource::SystemLoopback,
                           RecorderResult{system, 4800, CaptureSource::SystemLoopback, 3.0,
                                          "No space left on device"}));
        store(std::move(recorders), true, keep_audio);
        auto finished = capture::stop_recording(app, state);
        ASSERT_TRUE(finished.ok()) << finished.error().chain();
        Json event = finished_event();
        EXPECT_EQ(event["lostSec"], 25.4);
        EXPECT_EQ(event["wavPath"], "");
        EXPECT_EQ(event["sources"], Json::array());
        // Recordings the gate cannot read count as speech.
        EXPECT_EQ(event["hasSpeech"], true);
        EXPECT_EQ(read_file(mic), "RIFF cut short");
        EXPECT_EQ(read_file(system), "RIFF cut short");
        EXPECT_FALSE(fs::exists(tmp / "export" / "Recordings"));
        EXPECT_FALSE(state.active.lock()->has_value());
    }
}

// A meeting keeping its audio: the stop hands its file on in the scratch
// folder and keeps no copy itself (its record keeps it).
TEST_F(CaptureStop, AMeetingsStopHandsItsAudioOnAndKeepsNoCopy) {
    write_file(tmp / "data/com.orvel.app/settings.json",
               Json{{"storage", {{"exportDir", (tmp / "export").string()}}}}.dump());
    auto raw = speech_wav("mic.wav");
    std::vector<RecorderHandle> recorders;
    recorders.push_back(ended_recorder(CaptureSource::Microphone,
                                       RecorderResult{raw, 48000, CaptureSource::Microphone}));
    store(std::move(recorders), true, true, std::chrono::milliseconds(59'900));
    auto finished = capture::stop_recording(app, state);
    ASSERT_TRUE(finished.ok()) << finished.error().chain();
    EXPECT_EQ(finished->duration_sec, 59u);  // whole seconds, fractions dropped

    EXPECT_EQ(finished_event()["wavPath"], finished->wav_path.string());
    EXPECT_EQ(finished->wav_path.parent_path(), paths::temp_dir());
    EXPECT_EQ(finished->wav_path, finished->sources.at(0).wav_path);
    EXPECT_EQ(finished->channels, std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(tmp / "export" / "Recordings"));
    EXPECT_FALSE(fs::exists(tmp / "data/com.orvel.app/Recordings"));
}

TEST_F(CaptureStop, WithoutFfmpegOrWithoutACapture) {
    auto nothing = capture::stop_recording(app, state);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().message(), "no recording in progress");

    // A dictation's audio that cannot be prepared fails its stop, also when
    // the disk refused part of it: its raw recording is its only copy, never
    // handed on as a dictation without speech.
    env.set("PATH", (tmp / "empty").string());
    for (const double lost_sec : {0.0, 0.6}) {
        SCOPED_TRACE(lost_sec > 0 ? "cut short by the disk" : "whole");
        events.clear();
        auto raw = speech_wav("mic.wav");
        std::vector<RecorderHandle> recorders;
        recorders.push_back(ended_recorder(CaptureSource::Microphone,
                                           RecorderResult{raw, 48000, CaptureSource::Microphone,
                                                          lost_sec, "No space left on device"}));
        store(std::move(recorders), false);
        auto no_ffmpeg = capture::stop_recording(app, state);
        ASSERT_FALSE(no_ffmpeg.ok());
        EXPECT_EQ(no_ffmpeg.error().message(), "ffmpeg binary not found");
        EXPECT_EQ(finished_event(), nullptr);
        EXPECT_TRUE(fs::exists(raw));  // a failure before the clean-up leaves it
        EXPECT_FALSE(state.active.lock()->has_value());
    }
}

// A meeting whose scratch disk fills up at one step of its stop: the stop
// still ends it with "capture:finished" and the seconds lost while it
// recorded, hands on every source it could normalise, and what the user
// recorded survives in what it hands on for its record to keep: the mix,
// else the channels (each source's normalised file, else its raw
// recording), else the raw recordings. It keeps nothing in Recordings
// itself, whatever keep-audio says and whatever room Recordings has.
TEST_F(CaptureStop, AScratchDiskThatFillsUpAtAnyStepStillEndsTheMeeting) {
    // 3 s at 48 kHz: each raw recording is three times its normalised copy.
    constexpr std::uintmax_t kNormalised = 96'000;
    constexpr std::uintmax_t kMix = 2 * kNormalised;
    enum class Handed { TheMix, TheMicAndTheSystemRaw, BothChannels, TheRawRecordings };
    struct Case {
        const char* name;
        bool keep_audio;
        std::uintmax_t room;               // free on the disk once the raw recordings are written
        bool recordings_full;              // Recordings lies on another disk, a full one
        std::vector<std::string> sources;  // the kinds handed on
        Handed handed;
    };
    write_file(tmp / "data/com.orvel.app/settings.json",
               Json{{"storage", {{"exportDir", (tmp / "export").string()}}}}.dump());
    const Case cases[] = {
        {"never", true, 8 * kMix, false, {"mic", "system"}, Handed::TheMix},
        {"at the first normalisation", true, kNormalised / 2, false, {}, Handed::TheRawRecordings},
        {"at the second normalisation",
         true,
         kNormalised * 3 / 2,
         false,
         {"mic"},
         Handed::TheMicAndTheSystemRaw},
        {"at the mix",
         true,
         2 * kNormalised + kMix / 2,
         false,
         {"mic", "system"},
         Handed::BothChannels},
        {"at the mix, no audio kept",
         false,
         2 * kNormalised + kMix / 2,
         false,
         {"mic", "system"},
         Handed::BothChannels},
        {"Recordings full",
         true,
         2 * kNormalised + kMix + kMix / 2,
         true,
         {"mic", "system"},
         Handed::TheMix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        testing_support::SmallTmpfs disk(4 * 1024 * 1024);
        ORVEL_REQUIRE_TMPFS(disk);
        env.set("XDG_RUNTIME_DIR", disk.path().string());
        env.set("XDG_CACHE_HOME", disk.path().string());
        testing_support::SmallTmpfs full_disk(64 * 1024);
        ORVEL_REQUIRE_TMPFS(full_disk);
        testing_support::fill_up(full_disk.path());
        // The settings name one export folder: a link to this case's.
        const fs::path export_dir = c.recordings_full ? full_disk / "export" : tmp / "beside";
        fs::remove(tmp / "export");
        fs::remove_all(tmp / "beside");
        fs::remove_all(tmp / "data/com.orvel.app/Recordings");
        fs::create_directories(export_dir);
        fs::create_directory_symlink(export_dir, tmp / "export");

        auto raw = [](double hz) {
            return capture_testing::mono16_wav(
                48000, capture_testing::tone_between_silences(48000, 3.0, hz));
        };
        const fs::path mic = paths::capture_wav_path("meeting");
        const fs::path system = paths::capture_wav_path("meeting");
        write_file(mic, raw(300));
        write_file(system, raw(500));
        // A raw recording is known by its sound: keeping it may rewrite its
        // header.
        auto sound = [](const fs::path& file) {
            auto audio = audio::read_wav_mono(file);
            return audio ? audio->samples : std::vector<float>{};
        };
        const auto mic_sound = sound(mic);
        const auto system_sound = sound(system);
        const std::uintmax_t free = testing_support::free_bytes(disk.path());
        ASSERT_GT(free, c.room);
        write_file(disk / "filler", std::string((free - c.room) / 4096 * 4096, 'f'));

        std::vector<RecorderHandle> recorders;
        recorders.push_back(ended_recorder(
            CaptureSource::Microphone, RecorderResult{mic, 144000, CaptureSource::Microphone, 2.5,
                                                      "No space left on device"}));
        recorders.push_back(
            ended_recorder(CaptureSource::SystemLoopback,
                           RecorderResult{system, 144000, CaptureSource::SystemLoopback}));
        store(std::move(recorders), true, c.keep_audio);
        auto finished = capture::stop_recording(app, state);

        ASSERT_TRUE(finished.ok()) << finished.error().chain();
        Json event = finished_event();
        EXPECT_EQ(event, capture::capture_finished_json(*finished));
        EXPECT_EQ(event["lostSec"], 2.5);
        // The gate heard the tones: a source the disk kept from being
        // prepared is no silence.
        EXPECT_EQ(event["hasSpeech"], true);
        std::vector<std::string> kinds;
        for (const auto& source : finished->sources) {
            kinds.push_back(source.kind);
            EXPECT_EQ(capture_testing::probe_stream(source.wav_path)["channels"], 1);
        }
        EXPECT_EQ(kinds, c.sources);

        // What the stop handed on for its record to keep.
        std::vector<fs::path> handed;
        switch (c.handed) {
            case Handed::TheMix:
                EXPECT_EQ(capture_testing::probe_stream(finished->wav_path)["channels"], 2);
                EXPECT_EQ(finished->channels, std::vector<fs::path>{});
                handed = {finished->wav_path};
                break;
            case Handed::TheMicAndTheSystemRaw:
                ASSERT_EQ(finished->channels.size(), 2u);
                EXPECT_EQ(finished->channels[0], finished->wav_path);
                EXPECT_EQ(sound(finished->channels[1]), system_sound);
                handed = finished->channels;
                break;
            case Handed::BothChannels:
                EXPECT_EQ(finished->wav_path, fs::path());
                ASSERT_EQ(finished->channels.size(), 2u);
                EXPECT_EQ(finished->channels[0], finished->sources.at(0).wav_path);
                EXPECT_EQ(finished->channels[1], finished->sources.at(1).wav_path);
                handed = finished->channels;
                break;
            case Handed::TheRawRecordings:
                EXPECT_EQ(finished->wav_path, fs::path());
                EXPECT_EQ(finished->channels, std::vector<fs::path>{});
                EXPECT_EQ(sound(mic), mic_sound);
                EXPECT_EQ(sound(system), system_sound);
                handed = {mic, system};
                break;
        }
        std::error_code ec;
        EXPECT_FALSE(fs::exists(export_dir / "Recordings", ec)) << "the stop kept a copy";
        // What stays in scratch is what was handed on, whole: no file cut
        // short by the full disk, no raw recording whose audio another holds.
        std::vector<fs::path> left;
        for (const auto& file : fs::recursive_directory_iterator(paths::temp_dir()))
            left.push_back(file.path());
        for (const auto& file : handed)
            EXPECT_NE(std::find(left.begin(), left.end(), file), left.end()) << file;
        for (const auto& file : left) {
            const bool is_handed = std::find(handed.begin(), handed.end(), file) != handed.end();
            const bool a_source = std::any_of(
                finished->sources.begin(), finished->sources.end(),
                [&file](const capture::FinishedSource& source) { return source.wav_path == file; });
            EXPECT_TRUE(is_handed || a_source) << file;
            EXPECT_GT(capture_testing::probe_duration(file), 2.9) << file;
        }
        EXPECT_FALSE(state.active.lock()->has_value());
    }
}

// The application quits while a meeting's stop still runs ffmpeg: the quit
// waits a bounded time, then ffmpeg is stopped, no finish is announced, and
// the raw recordings stay in scratch for the next start to settle.
TEST_F(CaptureStop, AQuitDuringTheStopWaitsABoundedTimeAndLeavesTheRawRecordings) {
    // An ffmpeg that takes far longer than any quit should wait.
    const fs::path bin = tmp / "bin";
    write_file(bin / "ffmpeg",
               "#!/bin/sh\n"
               "/usr/bin/touch '" +
                   (tmp / "ffmpeg-started").string() +
                   "'\n"
                   "/bin/sleep 30 & echo $! > '" +
                   (tmp / "sleeper").string() +
                   "'\n"
                   "wait\n"
                   "/usr/bin/touch '" +
                   (tmp / "ffmpeg-ended").string() +
                   "'\n"
                   "exit 1\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    env.set("PATH", bin.string());

    const fs::path mic = paths::capture_wav_path("meeting");
    const fs::path system = paths::capture_wav_path("meeting");
    write_file(mic, read_file(speech_wav("mic.wav")));
    write_file(system, read_file(speech_wav("system.wav")));
    std::vector<RecorderHandle> recorders;
    recorders.push_back(ended_recorder(CaptureSource::Microphone,
                                       RecorderResult{mic, 48000, CaptureSource::Microphone}));
    recorders.push_back(
        ended_recorder(CaptureSource::SystemLoopback,
                       RecorderResult{system, 48000, CaptureSource::SystemLoopback}));
    store(std::move(recorders), true, true);

    // As the command runs it: on the blocking pool, awaited on the runtime.
    auto stop = [this]() -> asio::awaitable<void> {
        auto job = [this] { return capture::stop_recording(app, state); };
        (void)co_await runtime.run_blocking(std::move(job));
    };
    runtime.spawn(stop());
    ASSERT_TRUE(capture_testing::eventually([&] { return fs::exists(tmp / "ffmpeg-started"); }));

    runtime.shutdown();  // the application's quit

    EXPECT_FALSE(fs::exists(tmp / "ffmpeg-ended")) << "the quit waited for ffmpeg to end";
    EXPECT_TRUE(finished_event().is_null());
    EXPECT_EQ(read_file(mic), read_file(tmp / "raw/mic.wav"));
    EXPECT_EQ(read_file(system), read_file(tmp / "raw/system.wav"));
    std::size_t scratch_files = 0;
    for (const auto& file : fs::directory_iterator(paths::temp_dir())) {
        (void)file;
        ++scratch_files;
    }
    EXPECT_EQ(scratch_files, 2u) << "only the raw recordings stay";
    EXPECT_FALSE(fs::exists(tmp / "export/Recordings"));
    ::kill(std::stoi(read_file(tmp / "sleeper")), SIGKILL);
}

}  // namespace
