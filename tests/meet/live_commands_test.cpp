// The two live meeting commands through the command table: their answers'
// shapes, ids that only grow, and the shell's refusal of a malformed `opts`.
#include "api/command_table.h"
#include "capture/capture_state.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "live_session_support.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace {

using core::Json;
using namespace std::chrono_literals;

class LiveCommands : public ::testing::Test {
  protected:
    LiveCommands() {
        app_.manage(capture_);
        app_.manage(live_);
    }
    ~LiveCommands() override { runtime_.shutdown(); }

    core::Answer invoke(const std::string& name, Json args = Json::object()) {
        auto answer = std::make_shared<std::promise<core::Answer>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_.dispatch(
            {name, std::move(args), "main",
             core::Responder([answer](core::Answer a) { answer->set_value(std::move(a)); })}));
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }

    testing_support::TempDir tmp_;
    core::Runtime runtime_{2, 2};
    core::App app_{runtime_, core::App::Hooks{}};
    std::shared_ptr<capture::CaptureState> capture_ = std::make_shared<capture::CaptureState>();
    std::shared_ptr<meet::LiveMeetingState> live_ = live_testing::live_state(tmp_.path());
    core::Dispatcher dispatcher_{app_, api::command_table()};
};

TEST_F(LiveCommands, StopWithNothingRunningAnswersANullSessionInKeyOrder) {
    for (int i = 0; i < 2; ++i) {
        auto answer = invoke("engine_stop_live_meeting");
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value.dump(), R"({"session":null,"pendingSecs":0.0,"etaSecs":null})");
    }
}

TEST_F(LiveCommands, StartsGiveGrowingIdsAndTheReplacedSessionEndsWithoutAFinish) {
    auto first = invoke("engine_start_live_meeting",
                        {{"opts", {{"temperature", 1}, {"language", "en"}, {"unknown", true}}}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    auto second = invoke("engine_start_live_meeting", {{"opts", Json::object()}});
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(first.value, 1);
    EXPECT_EQ(second.value, 2);
    // Neither meeting has taps: both end without running, and a stop after
    // that finds no session to finish.
    EXPECT_TRUE(live_testing::within(10s, [&] {
        auto current = live_->current.lock();
        return *current && (*current)->id == 2 && !(*current)->status->running.load();
    }));
    EXPECT_EQ(invoke("engine_stop_live_meeting").value["session"], nullptr);
}

TEST_F(LiveCommands, MalformedOptionsAreRefusedBeforeTheCommandRuns) {
    auto wrong = invoke("engine_start_live_meeting", {{"opts", "fast"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_THAT(wrong.value.dump(), ::testing::HasSubstr("struct LiveMeetingOptions"));
    auto missing = invoke("engine_start_live_meeting");
    EXPECT_FALSE(missing.ok);
    auto bad_field = invoke("engine_start_live_meeting", {{"opts", {{"temperature", "hot"}}}});
    EXPECT_FALSE(bad_field.ok);
    EXPECT_EQ(live_->next_session_id.load(), 0u);
}

}  // namespace
