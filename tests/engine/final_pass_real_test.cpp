// engine_transcribe with the real engine executable and the generated script
// model: a recorded dictation becomes segments, and a long silence inside it
// is cut before the engine hears it without moving the segments off the
// recording's timeline.
#include "engine/prepare_model.h"
#include "engine/silence_trim.h"
#include "engine/wav_duration.h"
#include "engine_commands.h"
#include "engine_fixture.h"
#include "support/build_files.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine_test::EngineFixture;
using engine_test::ProcessLog;

using testing_support::kKesto;
using testing_support::kScriptModel;
using testing_support::kSpeech;

class FinalPassTest : public EngineFixture {
  protected:
    void SetUp() override {
        if (!fs::exists(kKesto) || !fs::exists(kScriptModel))
            GTEST_SKIP() << "the engine or its script model is not built";
        use_script_model(4);
        auto prepared = run(engine::prepare_model(state_, app_, "script-tiny", "cpu"));
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        events_.clear();
    }

    core::Answer transcribe(Json opts) {
        return commands_.call("engine_transcribe", Json{{"opts", std::move(opts)}});
    }
    static std::vector<std::pair<std::int64_t, std::int64_t>> times(const Json& segments) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& s : segments)
            out.emplace_back(s["startCs"].get<std::int64_t>(), s["stopCs"].get<std::int64_t>());
        return out;
    }
    // Runs a program; the test fails when it does not succeed.
    void run_tool(std::vector<std::string> argv) {
        auto ran = testing_support::run_child(argv, "");
        ASSERT_EQ(ran.exit_code, 0) << argv[0] << ": " << ran.err;
    }

    engine_test::EngineCommands commands_{app_};
};

TEST_F(FinalPassTest, TranscribesADictationIntoSegmentsShownAsTheyCame) {
    auto mark = ProcessLog::get().mark();
    auto answer = transcribe(Json{{"wavPath", kSpeech.string()}, {"language", "en"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    const Json& segments = answer.value["segments"];
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(times(segments).back().second,
              1100);  // the script's last segment ends with the audio
    auto shown = events_.payloads("engine:segment");
    EXPECT_EQ(Json(shown), segments);

    bool timed = false;
    for (const auto& line : ProcessLog::get().lines(mark)) {
        if (line.target == "halvorn::timing") {
            timed = true;
            EXPECT_TRUE(line.message.starts_with("transcribe-timing pass=dictation audio_s=11.00 "))
                << line.message;
            EXPECT_NE(line.message.find(" segments=3 prompt_chars=0 prompt_tokens=0"),
                      std::string::npos)
                << line.message;
        }
    }
    EXPECT_TRUE(timed);
}

TEST_F(FinalPassTest, ALongSilenceIsCutAndTheTimesComeBackOnTheRecording) {
    // Speech, six seconds of silence, speech: 16 kHz mono 16-bit.
    fs::path first = tmp_ / "first.wav", second = tmp_ / "second.wav";
    fs::path silence = tmp_ / "silence.wav", joined = tmp_ / "joined.wav";
    fs::path dictation = tmp_ / "dictation.wav";
    run_tool({"/usr/bin/espeak-ng", "-w", first.string(), "This is the first part of a note."});
    run_tool({"/usr/bin/espeak-ng", "-w", second.string(),
              "And here the note goes on with a few more words to say."});
    run_tool({"/usr/bin/sox", "-n", "-r", "22050", "-c", "1", "-b", "16", silence.string(), "trim",
              "0", "6"});
    run_tool({"/usr/bin/sox", first.string(), silence.string(), second.string(), joined.string()});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-i", joined.string(), "-ar",
              "16000", "-ac", "1", "-c:a", "pcm_s16le", dictation.string()});

    // What the pass will send: the silence cut down to 300 ms on each side.
    auto trim = engine::trim_silence(dictation);
    ASSERT_TRUE(trim.map);
    ASSERT_EQ(trim.map->kept.size(), 2u);
    auto trimmed_cs = static_cast<std::int64_t>(
        std::llround(*engine::wav_duration_secs(trim.trimmed.path()) * 100));
    // The script's first 5 s segment ends inside the second part, and both
    // parts fit in two segments.
    auto first_part_cs = static_cast<std::int64_t>(trim.map->kept[0].length() * 100 / 16000);
    ASSERT_LT(first_part_cs, 500);
    ASSERT_GT(trimmed_cs, 500);
    ASSERT_LT(trimmed_cs, 1000);
    trim.trimmed.remove();

    auto answer = transcribe(Json{{"wavPath", dictation.string()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    const Json& segments = answer.value["segments"];
    // The engine saw the shortened audio: segments of 5 s and the rest.
    auto mapped = [&](std::int64_t cs) { return engine::map_trimmed_position(*trim.map, cs); };
    EXPECT_EQ(times(segments), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                   {0, mapped(500)}, {mapped(500), mapped(trimmed_cs)}}));
    // On the recording's timeline: the second part starts after the silence,
    // and the last segment ends with the recording.
    auto recording_cs =
        static_cast<std::int64_t>(std::llround(*engine::wav_duration_secs(dictation) * 100));
    EXPECT_NEAR(static_cast<double>(times(segments).back().second),
                static_cast<double>(recording_cs), 1.0);
    auto second_part_cs = static_cast<std::int64_t>(trim.map->kept[1].start * 100 / 16000);
    EXPECT_GT(times(segments).back().first, second_part_cs);
    // The segments shown while the engine worked carry the same times.
    EXPECT_EQ(Json(events_.payloads("engine:segment")), segments);
}

TEST_F(FinalPassTest, MarginalSpeechAsksForTheVoiceActivityModel) {
    auto mark = ProcessLog::get().mark();
    auto answer = transcribe(Json{{"wavPath", kSpeech.string()}, {"strongSpeech", false}});
    ASSERT_TRUE(answer.ok) << answer.value;
    auto info = ProcessLog::get().messages(mark, "INFO");
    EXPECT_NE(
        std::find_if(info.begin(), info.end(),
                     [](const std::string& m) {
                         return m.starts_with("dictation on marginal speech evidence: kesto_vad=");
                     }),
        info.end());
}

}  // namespace
