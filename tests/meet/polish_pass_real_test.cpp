// The meeting polish pass through its commands, with real engine processes
// and the generated script model over a two-source meeting: one merged,
// time-ordered transcript whose system-channel lines are named from that
// meeting's own timeline; a newer pass or a cancel ends a running one; a
// meeting's kept recording in another WAV layout is polished too.
#include "capture/media.h"
#include "core/paths.h"
#include "engine/prepare_model.h"
#include "meet/engine_copy.h"
#include "meet_fixture.h"
#include "support/build_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "support/speech_wav.h"

#include <set>

namespace {

namespace fs = std::filesystem;
using core::Json;

using testing_support::kKesto;
using testing_support::kScriptModel;
using testing_support::kSpeech;

class PolishPass : public meet_test::MeetFixture {
  protected:
    void SetUp() override {
        if (!fs::exists(kKesto) || !fs::exists(kScriptModel))
            GTEST_SKIP() << "the engine or its script model is not built";
        // One thread per engine: the machine is shared.
        use_script_model(1);
        auto store = core::settings_store();
        ASSERT_TRUE(store.ok());
        (*store)->set("engine", Json{{"computeDevice", "cpu"}});
        testing_support::write_speech_wav(kSpeech, mic_, 12.0);
        testing_support::write_speech_wav(kSpeech, system_, 12.0);
    }

    // A stopped meeting's timeline, found by its files, as capture start and
    // stop leave it.
    meet::TimelineHandle add_meeting(std::uint64_t capture_id,
                                     std::vector<std::pair<std::string, std::int64_t>> reports,
                                     std::vector<fs::path> files) {
        auto timeline =
            std::make_shared<core::PoisonMutex<meet::SpeakerTimeline>>(meet::SpeakerTimeline(0));
        for (const auto& [name, at_ms] : reports)
            timeline->lock()->push(name, at_ms);
        meet_->meetings.lock()->push_back({capture_id, timeline, std::move(files)});
        *meet_->timeline->lock() = timeline;
        return timeline;
    }

    Json opts(bool with_model = true) {
        Json sources = Json::array();
        sources.push_back({{"speaker", 0}, {"wavPath", mic_.string()}, {"strongSpeech", true}});
        sources.push_back({{"speaker", 1}, {"wavPath", system_.string()}, {"strongSpeech", false}});
        Json out{{"sources", sources}, {"temperature", 0}};
        if (with_model)
            out["modelId"] = "script-tiny";
        return out;
    }

    // The polish job's engines, once `count` have started.
    void wait_for_engines(std::size_t count) {
        ASSERT_TRUE(testing_support::eventually([&] {
            std::lock_guard held(polish_->mutex);
            if (!polish_->job)
                return false;
            std::lock_guard engines(polish_->job->engines->mutex);
            return polish_->job->engines->sidecars.size() >= count;
        }));
    }

    fs::path mic_ = tmp_ / "meeting-mic.wav";
    fs::path system_ = tmp_ / "meeting-system.wav";
};

TEST_F(PolishPass, MergedInTimeWithTheSystemChannelNamedFromItsOwnMeeting) {
    // Meeting A: Ana speaks first, Ben from 6 s on. Meeting B (started since)
    // has only Zed: A's polish must not take names from it.
    add_meeting(1, {{"Ana", 0}, {"Ben", 6'000}}, {tmp_ / "mix.wav", mic_, system_});
    add_meeting(2, {{"Zed", 0}}, {tmp_ / "other.wav"});

    auto answer = command("engine_transcribe_meeting", Json{{"opts", opts()}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const Json& segments = answer.value["segments"];
    ASSERT_GE(segments.size(), 4u) << segments.dump();

    std::int64_t previous = -1;
    std::set<std::string> system_names;
    std::size_t mic_lines = 0;
    for (const auto& segment : segments) {
        std::int64_t start = segment["startCs"];
        EXPECT_GE(start, previous) << segments.dump();
        previous = start;
        ASSERT_TRUE(segment.contains("speaker")) << segment.dump();
        int speaker = segment["speaker"];
        if (speaker == 0) {
            ++mic_lines;
            EXPECT_FALSE(segment.contains("speakerName")) << segment.dump();
            continue;
        }
        // Every system line is named: who spoke most during it.
        std::string name = segment["speakerName"];
        system_names.insert(name);
        std::int64_t stop = segment["stopCs"];
        std::int64_t ana = std::max<std::int64_t>(0, std::min<std::int64_t>(stop, 600) - start);
        std::int64_t ben = std::max<std::int64_t>(0, stop - std::max<std::int64_t>(start, 600));
        EXPECT_EQ(name, ana >= ben ? "Ana" : "Ben") << segment.dump();
    }
    EXPECT_GT(mic_lines, 0u);
    EXPECT_EQ(system_names, (std::set<std::string>{"Ana", "Ben"}));
    // Ids follow the order in which names first won a line.
    for (const auto& segment : segments) {
        if (segment["speaker"] != 0) {
            EXPECT_EQ(segment["speaker"], segment["speakerName"] == "Ana" ? 2 : 3)
                << segment.dump();
        }
    }

    // With no sources there is nothing to do.
    auto empty = command("engine_transcribe_meeting", Json{{"opts", {{"sources", Json::array()}}}});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, (Json{{"segments", Json::array()}}));
}

TEST_F(PolishPass, ANewerPassOrACancelEndsTheRunningOne) {
    EXPECT_EQ(command("engine_cancel_meeting_polish").value, false);

    auto first = start_command("engine_transcribe_meeting", Json{{"opts", opts()}});
    wait_for_engines(1);
    auto second = start_command("engine_transcribe_meeting", Json{{"opts", opts()}});
    auto first_answer = async_test::await_future(first, "the replaced pass");
    EXPECT_FALSE(first_answer.ok);
    EXPECT_EQ(first_answer.value,
              (Json{{"code", "cancelled"}, {"message", "the meeting polish was cancelled"}}));
    auto second_answer = async_test::await_future(second, "the newer pass");
    ASSERT_TRUE(second_answer.ok) << second_answer.value.dump();
    EXPECT_FALSE(second_answer.value["segments"].empty());

    auto third = start_command("engine_transcribe_meeting", Json{{"opts", opts()}});
    wait_for_engines(1);
    EXPECT_EQ(command("engine_cancel_meeting_polish").value, true);
    auto third_answer = async_test::await_future(third, "the cancelled pass");
    EXPECT_FALSE(third_answer.ok);
    EXPECT_EQ(third_answer.value["code"], "cancelled");
    EXPECT_EQ(command("engine_cancel_meeting_polish").value, false);
}

TEST_F(PolishPass, AKeptRecordingInAnyWavLayoutIsPolishedIntoLines) {
    auto ffmpeg = paths::find_executable("ffmpeg");
    ASSERT_TRUE(ffmpeg) << "ffmpeg is not on PATH";
    // The kept copy of a meeting: its two channels mixed as the stop mixes
    // them (16 kHz, two channels).
    fs::path mix = tmp_ / "kept-mix.wav";
    auto mix_args = capture::media::mix_args(mic_, system_, mix);
    ASSERT_TRUE(mix_args.ok()) << mix_args.error().chain();
    auto mixed = capture::media::run_ffmpeg(*ffmpeg, *mix_args, mix);
    ASSERT_TRUE(mixed.ok()) << mixed.error().chain();
    // Raw captures kept as they were recorded.
    auto converted = [&](const char* name, std::vector<std::string> format) {
        fs::path out = tmp_ / name;
        std::vector<std::string> argv{ffmpeg->string(), "-nostdin", "-loglevel",
                                      "error",          "-i",       mic_.string()};
        argv.insert(argv.end(), format.begin(), format.end());
        argv.push_back(out.string());
        auto ran = testing_support::run_child(argv, "");
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        return out;
    };
    struct Case {
        const char* layout;
        fs::path wav;
    };
    const Case cases[] = {
        {"the two channels' mix, 16 kHz stereo", mix},
        {"a 48 kHz float capture",
         converted("capture-48k.wav", {"-ar", "48000", "-c:a", "pcm_f32le"})},
        {"a 44.1 kHz stereo capture",
         converted("capture-44k.wav", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"})},
    };
    auto scratch_wavs = [] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(paths::temp_dir()))
            count += entry.path().extension() == ".wav";
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        std::size_t scratch_before = scratch_wavs();
        Json sources = Json::array();
        sources.push_back({{"speaker", 0}, {"wavPath", c.wav.string()}, {"strongSpeech", true}});
        auto answer = command("engine_transcribe_meeting",
                              Json{{"opts", {{"sources", sources}, {"modelId", "script-tiny"}}}});
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        const Json& segments = answer.value["segments"];
        ASSERT_FALSE(segments.empty());
        for (const auto& segment : segments)
            EXPECT_EQ(segment["speaker"], 0) << segment.dump();
        // The engine's copy is gone; the kept recording is untouched.
        EXPECT_EQ(scratch_wavs(), scratch_before);
        EXPECT_TRUE(fs::exists(c.wav));
    }
}

// A meeting's kept recording keeps who spoke: kept as the stop keeps it now
// (the microphone on the left, the system audio on the right) each line
// takes its channel's speaker; kept as the two channels' mix (as recordings
// were kept before), or as one channel, no line takes a speaker, so none is
// claimed for the user.
TEST_F(PolishPass, AKeptRecordingKeepsWhoSpoke) {
    auto ffmpeg = paths::find_executable("ffmpeg");
    ASSERT_TRUE(ffmpeg) << "ffmpeg is not on PATH";
    // the other participants speak for a shorter while than the user
    fs::path others = tmp_ / "others.wav";
    testing_support::write_speech_wav(kSpeech, others, 6.0);
    fs::path apart = tmp_ / "kept-apart.wav";
    auto apart_args = capture::media::mix_args(mic_, others, apart);
    ASSERT_TRUE(apart_args.ok()) << apart_args.error().chain();
    ASSERT_TRUE(capture::media::run_ffmpeg(*ffmpeg, *apart_args, apart).ok());
    fs::path mixed = tmp_ / "kept-mixed.wav";
    auto ran = testing_support::run_child(
        {ffmpeg->string(), "-nostdin", "-loglevel", "error", "-i", mic_.string(), "-i",
         others.string(), "-filter_complex", "amix=inputs=2:duration=longest:normalize=0", "-ac",
         "2", mixed.string()},
        "");
    ASSERT_EQ(ran.exit_code, 0) << ran.err;

    EXPECT_TRUE(meet::channels_apart(apart));
    EXPECT_FALSE(meet::channels_apart(mixed));
    EXPECT_FALSE(meet::channels_apart(mic_));

    struct Case {
        const char* kept_as;
        fs::path wav;
        std::set<std::string> speakers;  // "none" for a line without one
    };
    const Case cases[] = {
        {"its channels apart", apart, {"0", "1"}},
        {"their mix", mixed, {"none"}},
        {"one channel", mic_, {"none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept_as);
        Json sources = Json::array();
        sources.push_back(
            {{"speaker", 0}, {"wavPath", c.wav.string()}, {"strongSpeech", true}, {"kept", true}});
        auto answer = command("engine_transcribe_meeting",
                              Json{{"opts", {{"sources", sources}, {"modelId", "script-tiny"}}}});
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        std::set<std::string> speakers;
        for (const auto& segment : answer.value["segments"])
            speakers.insert(segment.contains("speaker") ? segment["speaker"].dump() : "none");
        EXPECT_EQ(speakers, c.speakers) << answer.value.dump();
    }
}

TEST_F(PolishPass, BadOptionsAreRefusedBeforeThePassRuns) {
    auto missing = command("engine_transcribe_meeting", Json{{"opts", {{"language", "en"}}}});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.is_string()) << missing.value.dump();
    auto wrong = command("engine_transcribe_meeting",
                         Json{{"opts", {{"sources", Json::array()}, {"parallel", "yes"}}}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(wrong.value.is_string()) << wrong.value.dump();
}

}  // namespace
