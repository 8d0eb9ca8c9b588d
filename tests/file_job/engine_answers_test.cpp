// How a file job ends on what the engine answers, with the fake engine at the
// process boundary: only blank lines, a failed pass, and positions past the
// end of the audio or out of order.
#include "engine/fake_http_engine.h"
#include "file_job_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace file_job_test;

class FileJobEngineAnswersTest : public FileJobFixture<engine_test::FakeHttpEngineTest> {
  protected:
    void SetUp() override {
        if (!on_path("ffmpeg") || !on_path("espeak-ng"))
            GTEST_SKIP() << "ffmpeg or espeak-ng is missing";
        start_app("fake");
    }
};

TEST_F(FileJobEngineAnswersTest, NoLinesOrAFailedPassSaveNothing) {
    struct Case {
        const char* name;
        const char* segments;
        bool stream_error;
        const char* message;
    };
    const Case cases[] = {
        {"blank lines", R"([[0.0, 1.0, "   "], [1.0, 2.0, ""]])", false,
         "No speech was found in this file. Nothing was saved."},
        {"failed pass", R"([[0.0, 1.0, " Hello there."]])", true,
         "ORVEL couldn't transcribe this file. Nothing was saved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        touch("segments.json", c.segments);
        if (c.stream_error)
            touch("stream_error");
        std::string job = start_ok(Media::get().speech(), Json{{"keepAudio", true}});
        auto [event, payload] = wait_end(job);
        EXPECT_EQ(event, "file-transcribe:failed");
        EXPECT_EQ(payload, (Json{{"jobId", job}, {"message", c.message}, {"cancelled", false}}));
        if (c.stream_error)
            remove("stream_error");
    }
    expect_nothing_left();
}

TEST_F(FileJobEngineAnswersTest, ProgressNeverRunsBackOrPastTheEnd) {
    touch("segments.json",
          R"([[0.0, 3.0, " We agreed to ship."], [3.0, 120.0, " Anna writes the notes."],
              [1.0, 2.0, " Ben checks the installer."]])");
    std::string job = start_ok(Media::get().speech());
    auto [event, payload] = wait_end(job);
    ASSERT_EQ(event, "file-transcribe:finished") << payload.dump();
    auto progress = events_of("file-transcribe:progress", job);
    ASSERT_GE(progress.size(), 3u);
    std::int64_t total = progress[1]["totalCs"];
    std::vector<std::int64_t> processed;
    for (std::size_t i = 1; i < progress.size(); ++i)
        processed.push_back(progress[i]["processedCs"]);
    EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
    EXPECT_EQ(processed.back(), total);
}

// The file job and the meeting polish pass both ask the engine for one token
// of text context (and leave the thread count to the engine's set-up).
TEST_F(FileJobEngineAnswersTest, FileAndMeetingPassesAskForOneTokenOfTextContext) {
    touch("segments.json", R"([[0.0, 2.0, " We agreed to ship."]])");
    std::string job = start_ok(Media::get().dictation());
    ASSERT_EQ(wait_end(job).first, "file-transcribe:finished");
    Json source = {
        {"speaker", 0}, {"wavPath", Media::get().dictation().string()}, {"strongSpeech", true}};
    auto polished =
        call("engine_transcribe_meeting", Json{{"opts", {{"sources", Json::array({source})}}}});
    ASSERT_TRUE(polished.ok) << polished.value.dump();

    auto sent = transcriptions();
    ASSERT_GE(sent.size(), 2u);
    for (auto request = sent.end() - 2; request != sent.end(); ++request)
        EXPECT_EQ((*request)["fields"]["max_text_ctx"], "1") << request->dump();
}

}  // namespace
