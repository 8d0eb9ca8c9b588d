// A live meeting whose engine process is killed (kill -9) while its windows
// are being transcribed, with the real engine and the script model: the
// windows sent while the engine is dead are transcribed once it is back, and
// the finish gives nothing up, whether the meeting has an engine of its own
// or uses the main one.
#include "audio/wav_read.h"
#include "engine/engine_fixture.h"
#include "engine/prepare_model.h"
#include "engine/process_support.h"
#include "live_session_support.h"
#include "meet/live/commands.h"
#include "support/build_files.h"

#include <signal.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using live_testing::within;

using testing_support::kKesto;
using testing_support::kScriptModel;
using testing_support::kSpeech;

class LiveEngineRestart : public engine_test::EngineFixture {
  protected:
    void SetUp() override {
        if (!fs::exists(kKesto) || !fs::exists(kScriptModel))
            GTEST_SKIP() << "the engine or its script model is not built";
        use_script_model(2);
        fs::create_symlink(kScriptModel, models_dir() / "ggml-script-live.bin");
        // As in the app: the thread probe leaves the engine alone while a
        // meeting records.
        state_->meeting_recording = [] { return true; };
        live_testing::install_inapp_model(tools_);
        fs::create_directories(taps_dir_);
        auto prepared = run(engine::prepare_model(state_, app_, "script-tiny", "cpu"));
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
    }

    std::vector<Json> of(const std::string& event, std::uint64_t session) const {
        std::vector<Json> out;
        for (const auto& p : events_.payloads(event)) {
            if (p.value("session", p.value("liveSession", Json())) == session)
                out.push_back(p);
        }
        return out;
    }
    // The process serving the meeting, once there is one: the meeting's own
    // engine or the main one.
    pid_t serving_pid(bool dedicated) {
        pid_t pid = -1;
        engine_test::eventually([&] {
            if (dedicated) {
                auto held = live_->engine_slot->lock();
                pid = *held ? (*held)->pid() : -1;
            } else {
                pid = engine_test::engine_pid(*state_);
            }
            return pid > 0;
        });
        return pid;
    }

    fs::path tools_ = tmp_ / "tools";
    fs::path taps_dir_ = tmp_ / "taps";
    std::shared_ptr<meet::LiveMeetingState> live_ = live_testing::live_state(tools_);
};

TEST_F(LiveEngineRestart, WindowsSentWhileTheEngineIsDeadAreTranscribedOnceItIsBack) {
    struct Case {
        const char* name;
        bool dedicated;
    };
    for (const Case& c : {Case{"the meeting's own engine", true}, Case{"the main engine", false}}) {
        SCOPED_TRACE(c.name);
        meet::LiveMeetingOptions options;
        options.model_id = "script-tiny";
        if (c.dedicated)
            options.live_model_id = "script-live";
        // Forty-four seconds of speech: a first window and more.
        auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_, 4);
        auto id = meet::live::start_live_meeting(app_, live_, {tap}, options);
        ASSERT_TRUE(within(120s, [&] { return !of("engine:segment", id).empty(); }));

        pid_t killed = serving_pid(c.dedicated);
        ASSERT_GT(killed, 0);
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        const std::size_t lines_before = of("engine:segment", id).size();
        // The room goes on talking: more than the largest fill a window
        // waits for, so a window is sent whatever the first one cost.
        auto more = audio::read_wav_mono(kSpeech);
        ASSERT_TRUE(more.ok()) << more.error().chain();
        for (int i = 0; i < 4; ++i)
            tap->push(more->samples);
        EXPECT_TRUE(within(120s, [&] { return of("engine:segment", id).size() > lines_before; }));
        EXPECT_NE(serving_pid(c.dedicated), killed);

        meet::live::stop_live_meeting(*live_, {tap});
        Json done;
        ASSERT_TRUE(within(300s, [&] {
            return !(done = live_testing::final_finish(of("engine:live-finish", id))).is_null();
        }));
        EXPECT_EQ(done["failed"], false) << done;
        EXPECT_EQ(done["pendingSecs"], 0) << done;
    }
}

}  // namespace
