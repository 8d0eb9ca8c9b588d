// The two live meeting commands through the command table: their answers'
// shapes, ids that only grow, and the shell's refusal of a malformed `opts`;
// and a meeting's session that cannot start.
#include "api/command_table.h"
#include "capture/capture_state.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "live_session_support.h"
#include "meet/live/commands.h"
#include "support/build_files.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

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
        auto future = live_testing::dispatched(dispatcher_, name, std::move(args));
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }

    // The payloads of the events named `name` of session `id` so far.
    std::vector<Json> events_of(const std::string& name, std::uint64_t id) {
        std::lock_guard lock(events_mutex_);
        std::vector<Json> out;
        for (const auto& [event, payload] : events_) {
            if (event == name && payload["session"] == id)
                out.push_back(payload);
        }
        return out;
    }

    testing_support::TempDir tmp_;
    core::Runtime runtime_{2, 2};
    std::mutex events_mutex_;
    std::vector<std::pair<std::string, Json>> events_;
    core::App app_{runtime_, [this] {
                       core::App::Hooks hooks;
                       hooks.emit = [this](std::string_view name, const Json& payload) {
                           std::lock_guard lock(events_mutex_);
                           events_.emplace_back(std::string(name), payload);
                       };
                       return hooks;
                   }()};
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

// A meeting whose live session cannot start (no ffmpeg to build its
// windows): the page hears at once that live text will not come, and at the
// meeting's stop the session ends its transcript with everything the meeting
// recorded untranscribed, which the recording's record hears; a session
// replaced before the stop leaves that to the session that replaced it.
TEST_F(LiveCommands, ASessionThatCannotStartSaysSoAtOnceAndLeavesTheMeetingUntranscribed) {
    testing_support::EnvGuard env;
    fs::create_directories(tmp_ / "no-tools");
    env.set("PATH", (tmp_ / "no-tools").string());
    auto audio = audio::read_wav_mono(testing_support::kSpeech);
    ASSERT_TRUE(audio.ok());
    const double recorded = static_cast<double>(audio->samples.size()) / audio->sample_rate;

    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced before the stop" : "stopped with the meeting");
        std::mutex heard_mutex;
        // How the meeting's record hears the end of its transcript.
        std::vector<std::string> heard;
        live_->environment->lines_of_current_meeting = [&] {
            meet::LiveLinesListener listener;
            listener.finished = [&](bool, double) {
                std::lock_guard lock(heard_mutex);
                heard.emplace_back("finished");
            };
            listener.never_started = [&] {
                std::lock_guard lock(heard_mutex);
                heard.emplace_back("never started");
            };
            return listener;
        };
        auto tap = live_testing::tap_from(testing_support::kSpeech, "mic", tmp_.path());
        const auto id = meet::live::start_live_meeting(app_, live_, {tap}, {});

        // Told before anything stops it.
        ASSERT_TRUE(
            live_testing::within(10s, [&] { return !events_of("engine:live-lag", id).empty(); }));
        auto told = events_of("engine:live-lag", id).front();
        EXPECT_EQ(told["stalled"], true);
        EXPECT_EQ(told["notStarted"], true);

        if (replaced) {
            live_->environment->lines_of_current_meeting = nullptr;
            const auto next = meet::live::start_live_meeting(app_, live_, {}, {});
            EXPECT_TRUE(live_testing::within(10s, [&] {
                auto current = live_->current.lock();
                return *current && (*current)->id == next && !(*current)->status->running.load();
            }));
            EXPECT_TRUE(events_of("engine:live-finish", id).empty());
            std::lock_guard lock(heard_mutex);
            EXPECT_TRUE(heard.empty());
            continue;
        }
        auto stopped = meet::live::stop_meeting_session(*live_, {tap});
        EXPECT_EQ(stopped.session, id);
        ASSERT_TRUE(live_testing::within(10s, [&] {
            std::lock_guard lock(heard_mutex);
            return !heard.empty();
        }));
        {
            std::lock_guard lock(heard_mutex);
            EXPECT_EQ(heard, std::vector<std::string>{"never started"});
        }
        auto finish = live_testing::final_finish(events_of("engine:live-finish", id));
        ASSERT_TRUE(finish.is_object());
        EXPECT_EQ(finish["failed"], true);
        EXPECT_NEAR(finish["pendingSecs"].get<double>(), recorded, 0.05);
        EXPECT_TRUE(live_testing::within(10s, [&] { return live_->finishing.lock()->empty(); }));
    }
}

}  // namespace
