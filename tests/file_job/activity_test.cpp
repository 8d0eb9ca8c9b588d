// A file job and a meeting never run at once, in whatever order their steps
// come: the job holds the activity until its clean-up (a cancel does not let
// it go while the job still unwinds or saves), and a meeting holds it until
// its stop and its live session have finished. The fake engine at the
// process boundary; a job is held at one of its writes by a fanotify check.
#include "capture/capture_state.h"
#include "engine/fake_http_engine.h"
#include "file_job_fixture.h"
#include "meet/live_session_support.h"

#include <cstring>

namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace file_job_test;

class FileJobActivity : public FileJobFixture<engine_test::FakeHttpEngineTest> {
  protected:
    void SetUp() override {
        if (!on_path("ffmpeg") || !on_path("espeak-ng"))
            GTEST_SKIP() << "ffmpeg or espeak-ng is missing";
        start_app("fake");
        touch("segments.json", R"([[0.0, 2.0, " We agreed to ship."]])");
    }
    // Whether a meeting's start is refused because a file job holds the
    // activity (without sound devices here, one let through fails later on).
    bool meeting_refused_for_the_job() {
        auto answer = call("capture_start", Json{{"profile", "meeting"}, {"keepAudio", false}});
        return !answer.ok && answer.value["code"] == "file_transcribe_in_progress";
    }
};

TEST_F(FileJobActivity, AJobHoldsTheActivityUntilItsCleanUp) {
    struct Case {
        const char* name;
        const char* held_in;  // the folder whose first write holds the job
        bool cancel;
        const char* end;
    };
    const Case cases[] = {
        {"cancel while the audio copy is written", "Recordings", true, "file-transcribe:failed"},
        {"cancel while the meeting is saved", "Transcripts", true, "file-transcribe:finished"},
        {"no cancel, held while saved", "Transcripts", false, "file-transcribe:finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldOpen write(export_dir() / c.held_in);
        if (!write.available())
            GTEST_SKIP() << "fanotify is not available: " << std::strerror(errno);
        std::string job = start_ok(Media::get().speech(), Json{{"keepAudio", true}});
        EXPECT_TRUE(meeting_refused_for_the_job()) << "job started";
        ASSERT_TRUE(write.wait()) << "the job never wrote into " << c.held_in;
        if (c.cancel) {
            EXPECT_EQ(call("file_transcribe_cancel", Json::object()).value, true);
        }
        EXPECT_TRUE(meeting_refused_for_the_job()) << "job held in its write";
        write.release();
        EXPECT_EQ(wait_end(job).first, c.end);
        EXPECT_FALSE(meeting_refused_for_the_job()) << "job ended";
    }
}

// A meeting as its capture start leaves it (its claim taken, a tap of speech
// for its live session); its stop and its live session's stop then come in
// either order, the session's finish held back by the engine for a while.
TEST_F(FileJobActivity, AMeetingHoldsTheActivityUntilItsStopAndItsLiveFinish) {
    struct Case {
        const char* name;
        bool live_stops_first;
    };
    const Case cases[] = {{"capture stopped first", false}, {"live session stopped first", true}};
    auto capture = app_.state<capture::CaptureState>();
    fs::create_directories(tmp_ / "taps");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto claimed = capture->activity.claim(capture::Activity::Meeting);
        ASSERT_TRUE(std::holds_alternative<capture::ActivityHold>(claimed));
        capture::ActiveCapture meeting;
        meeting.is_meeting = true;
        meeting.activity = std::get<capture::ActivityHold>(std::move(claimed));
        meeting.taps = {live_testing::tap_from(testing_support::kSpeech, "mic", tmp_ / "taps", 2)};
        capture->active.lock()->emplace(std::move(meeting));
        touch("hold");
        auto session = call("engine_start_live_meeting", Json{{"opts", Json::object()}});
        ASSERT_TRUE(session.ok) << session.value.dump();
        auto job_refused = [&] {
            auto answer = start(Media::get().speech());
            return !answer.ok && answer.value["code"] == "meeting_in_progress";
        };
        EXPECT_TRUE(job_refused()) << "recording";

        auto stop_live = [&] {
            ASSERT_TRUE(call("engine_stop_live_meeting", Json::object()).ok);
            EXPECT_TRUE(job_refused()) << "live session finishing";
            remove("hold");
            ASSERT_TRUE(live_testing::within(std::chrono::seconds(120), [&] {
                std::vector<Json> own;
                for (const auto& p : events_.payloads("engine:live-finish")) {
                    if (p["session"] == session.value)
                        own.push_back(p);
                }
                return !live_testing::final_finish(own).is_null();
            }));
        };
        if (c.live_stops_first) {
            stop_live();
            EXPECT_TRUE(job_refused()) << "live session finished, capture recording";
            call("capture_stop", Json::object());
        } else {
            call("capture_stop", Json::object());
            EXPECT_FALSE(capture::is_meeting_recording(*capture).has_value());
            EXPECT_TRUE(job_refused()) << "capture stopped, live session running";
            stop_live();
        }
        ASSERT_TRUE(live_testing::within(std::chrono::seconds(60), [&] {
            return !capture->activity.held(capture::Activity::Meeting);
        }));
        std::string job = start_ok(Media::get().speech());
        EXPECT_EQ(wait_end(job).first, "file-transcribe:finished");
    }
}

}  // namespace
