// What the tests of whole recordings share: a private PulseAudio daemon for
// the test suite, a folder for its spoken phrases, and per test a private home
// with the real engine prepared on the generated test model (two threads), the
// in-app voice-activity model, the capture and live meeting states, and the
// command table. A meeting still recording at the end is stopped.
#pragma once

#include "api/command_table.h"
#include "capture/capture_state.h"
#include "capture/capture_stop.h"
#include "capture/capture_testing.h"
#include "capture/pulse_server.h"
#include "core/dispatch.h"
#include "engine/engine_fixture.h"
#include "engine/prepare_model.h"
#include "live_session_support.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace live_testing {

class RecordingFixture : public engine_test::EngineFixture {
  protected:
    static void SetUpTestSuite() {
        pulse_ = std::make_unique<capture_testing::PulseServer>();
        sounds_ = std::make_unique<testing_support::TempDir>();
        speech_ = capture_testing::spoken_phrase(
            sounds_->path(), "speech",
            "Good morning everyone. Let us look at the budget for the next quarter first.");
    }
    static void TearDownTestSuite() {
        sounds_.reset();
        pulse_.reset();
    }

    void SetUp() override {
        if (!fs::exists(testing_support::kKesto) || !fs::exists(testing_support::kScriptModel))
            GTEST_SKIP() << "the engine or its test model is not built";
        use_private_home(env_, tmp_.path());
        use_script_model(2);
        auto prepared = run(engine::prepare_model(state_, app_, "script-tiny", "cpu"));
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        install_inapp_model(tools_);
        app_.manage(capture_);
        app_.manage(live_);
    }
    void TearDown() override {
        if (capture::is_meeting_recording(*capture_).has_value())
            (void)capture::stop_recording(app_, *capture_);
    }

    // A command as `window`'s page calls it; its answer.
    core::Answer invoke(const std::string& name, core::Json args = core::Json::object(),
                        const std::string& window = "main") {
        auto future = dispatched(dispatcher_, name, std::move(args), window);
        EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << name;
        return future.get();
    }

    // A command that must succeed, as the main page calls it; its answer.
    core::Json ok(const std::string& name, core::Json args = core::Json::object()) {
        auto answer = invoke(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
        return answer.value;
    }

    static inline std::unique_ptr<capture_testing::PulseServer> pulse_;
    static inline std::unique_ptr<testing_support::TempDir> sounds_;
    // A spoken sentence, in the suite's folder of sounds.
    static inline fs::path speech_;

    fs::path tools_ = tmp_ / "tools";
    std::shared_ptr<capture::CaptureState> capture_ = std::make_shared<capture::CaptureState>();
    std::shared_ptr<meet::LiveMeetingState> live_ = live_state(tools_);
    core::Dispatcher dispatcher_{app_, api::command_table()};
};

}  // namespace live_testing
