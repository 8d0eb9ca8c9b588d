// Whole live meetings: a private PulseAudio daemon of null sinks, espeak-ng
// speech played into the fake microphone and the system sink while capture
// records, and the real engine with the generated test model. The live lines
// of both channels arrive on the recording's time line while the meeting
// records, and after the stop the finish ends complete with nothing of the
// session left in the scratch folder.
#include "capture/capture_start.h"
#include "capture/capture_stop.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "engine/engine_fixture.h"
#include "live_session_support.h"
#include "recording_fixture.h"
#include "support/build_files.h"

#include <gmock/gmock.h>

#include <future>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using engine_test::ProcessLog;
using live_testing::within;

const fs::path kDictation = testing_support::test_data_dir() / "jfk.wav";

class LiveMeeting : public live_testing::RecordingFixture {
  protected:
    static void SetUpTestSuite() {
        RecordingFixture::SetUpTestSuite();
        system_speech_ = capture_testing::spoken_phrase(
            sounds_->path(), "system",
            "Thanks. The numbers are ready, and I will share my screen in a moment.");
    }

    // Plays while the test goes on; get() waits for the end.
    std::future<void> play(const fs::path& file, const std::string& sink) {
        return std::async(std::launch::async, [file, sink] { pulse_->play(file, sink); });
    }
    std::vector<Json> of(const std::string& event, std::uint64_t session) const {
        std::vector<Json> out;
        for (const auto& p : events_.payloads(event)) {
            if (p.value("session", p.value("liveSession", Json())) == session)
                out.push_back(p);
        }
        return out;
    }
    Json wait_finish(std::uint64_t session) {
        Json done;
        within(300s, [&] {
            return !(done = live_testing::final_finish(of("engine:live-finish", session)))
                        .is_null();
        });
        return done;
    }
    // A meeting with speech on both channels, then its stop; the session id.
    std::uint64_t record_meeting(const Json& opts = Json::object()) {
        auto id = capture::start_recording(app_, *capture_,
                                           {"meeting", std::nullopt, false, std::nullopt});
        EXPECT_TRUE(id.ok()) << id.error().chain();
        auto started = invoke("engine_start_live_meeting", {{"opts", opts}});
        EXPECT_TRUE(started.ok) << started.value.dump();
        auto mic = play(speech_, "mic_feed");
        auto system = play(system_speech_, "speakers");
        mic.get();
        system.get();
        std::this_thread::sleep_for(1500ms);  // the last words end in a pause
        return started.value.get<std::uint64_t>();
    }

    static inline fs::path system_speech_;
};

TEST_F(LiveMeeting, BothChannelsAreTranscribedLiveAndTheFinishEndsComplete) {
    auto session = record_meeting({{"language", "en"}, {"temperature", 1}});
    // Lines of both channels while the meeting still records.
    EXPECT_TRUE(within(120s, [&] {
        std::set<int> speakers;
        for (const auto& s : of("engine:segment", session))
            speakers.insert(s["speaker"].get<int>());
        return speakers.size() == 2;
    })) << "live lines of both channels";
    auto stopped = invoke("engine_stop_live_meeting");
    ASSERT_TRUE(stopped.ok);
    std::vector<std::string> keys;
    for (const auto& [key, value] : stopped.value.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"session", "pendingSecs", "etaSecs"}));
    EXPECT_EQ(stopped.value["session"], session);
    auto finished = capture::stop_recording(app_, *capture_);
    ASSERT_TRUE(finished.ok()) << finished.error().chain();

    Json done = wait_finish(session);
    EXPECT_EQ(done, Json::parse(
                        R"({"session":1,"pendingSecs":0,"etaSecs":0,"done":true,"failed":false})"));

    // On the recording's time line: within the meeting's length.
    const Json capture_finished = events_.payloads("capture:finished").at(0);
    const double secs = capture_finished["durationSec"].get<double>() + 1.0;
    for (const auto& s : of("engine:segment", session)) {
        EXPECT_GE(s["startCs"].get<std::int64_t>(), 0);
        EXPECT_LE(s["stopCs"].get<std::int64_t>(), static_cast<std::int64_t>(secs * 100))
            << s.dump();
        EXPECT_LE(s["startCs"].get<std::int64_t>(), s["stopCs"].get<std::int64_t>());
    }
    // The first lag report of the session, with its fields in order.
    auto lags = of("engine:live-lag", session);
    ASSERT_FALSE(lags.empty());
    keys.clear();
    for (const auto& [key, value] : lags.front().items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"session", "behind", "behindSecs", "waiting",
                                              "lostSecs", "stalled"}));
    EXPECT_EQ(lags.front()["stalled"], false);

    // Nothing of the session stays behind: no journal, no window file.
    std::set<fs::path> sources{fs::path(capture_finished["wavPath"].get<std::string>())};
    for (const auto& source : capture_finished["sources"])
        sources.insert(fs::path(source["wavPath"].get<std::string>()));
    EXPECT_TRUE(within(30s, [&] {
        for (const auto& entry : fs::directory_iterator(paths::temp_dir())) {
            if (!sources.count(entry.path()))
                return false;
        }
        return true;
    }));
    for (const auto& entry : fs::directory_iterator(paths::temp_dir()))
        EXPECT_TRUE(sources.count(entry.path())) << entry.path();
    EXPECT_TRUE(live_->finishing.lock()->empty());
}

TEST_F(LiveMeeting, AnInappModelThatFailsItsDigestFallsBackToChunks) {
    std::string tampered = testing_support::read_file(live_testing::kInappModel);
    tampered[tampered.size() / 2] ^= 0x5a;
    live_testing::install_inapp_model(tools_, &tampered);
    auto session = record_meeting();
    auto stopped = invoke("engine_stop_live_meeting");
    ASSERT_TRUE(stopped.ok);
    ASSERT_TRUE(capture::stop_recording(app_, *capture_).ok());
    Json done = wait_finish(session);
    EXPECT_EQ(done["done"], true);
    EXPECT_EQ(done["failed"], false);
    EXPECT_FALSE(of("engine:segment", session).empty());
    auto warnings = ProcessLog::get().messages(0, "WARN");
    EXPECT_THAT(warnings,
                ::testing::Contains(::testing::AllOf(
                    ::testing::HasSubstr("[live] the in-app VAD model will not load, using chunks"),
                    ::testing::HasSubstr("is not the audited file"))));
    auto info = ProcessLog::get().messages(0, "INFO");
    EXPECT_THAT(info, ::testing::Contains(
                          fmt::format("[live] session {}: chunks (no in-app VAD model)", session)));
}

TEST_F(LiveMeeting, ADictationDuringAMeetingIsServedAndTheLiveTextCatchesUp) {
    auto id =
        capture::start_recording(app_, *capture_, {"meeting", std::nullopt, false, std::nullopt});
    ASSERT_TRUE(id.ok());
    auto started = invoke("engine_start_live_meeting", {{"opts", Json::object()}});
    auto session = started.value.get<std::uint64_t>();
    auto mic = play(speech_, "mic_feed");
    auto system = play(system_speech_, "speakers");
    // The dictation while the meeting's speech is being sent.
    auto dictation = invoke("engine_transcribe", {{"opts", {{"wavPath", kDictation.string()}}}});
    EXPECT_TRUE(dictation.ok) << dictation.value.dump();
    EXPECT_TRUE(dictation.value.contains("segments"));
    const auto lines_at_dictation = of("engine:segment", session).size();
    mic.get();
    system.get();
    std::this_thread::sleep_for(1500ms);
    invoke("engine_stop_live_meeting");
    ASSERT_TRUE(capture::stop_recording(app_, *capture_).ok());
    Json done = wait_finish(session);
    EXPECT_EQ(done["failed"], false);
    EXPECT_GT(of("engine:segment", session).size(), lines_at_dictation);
}

}  // namespace
