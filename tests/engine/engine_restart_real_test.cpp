// The main engine process ending by itself (kill -9 from outside) with the
// real engine and the generated script model: the front end is told the
// model is not ready, the model is loaded again in a new process and a
// dictation goes through, whether the end comes while the engine is idle,
// just before a request, twice in a row or in the middle of a request. An
// engine that keeps ending with no request in between is left until a
// request comes; one that cannot be started again answers as before.
#include "engine/prepare_model.h"
#include "engine/restart_engine.h"
#include "engine_commands.h"
#include "engine_fixture.h"
#include "process_support.h"
#include "support/build_files.h"
#include "support/speech_wav.h"

#include <signal.h>

#include <functional>
#include <future>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine_test::EngineFixture;

using testing_support::kKesto;
using testing_support::kScriptModel;
using testing_support::kSpeech;

constexpr const char* kRestartModel = "script-tiny";
const Json kModelNotReady = Json::parse(R"({"phase":"load","pct":0.0})");
const Json kModelReady = Json::parse(R"({"phase":"load","pct":100.0})");

class EngineRestartTest : public EngineFixture {
  protected:
    void SetUp() override {
        if (!fs::exists(kKesto) || !fs::exists(kScriptModel))
            GTEST_SKIP() << "the engine or its script model is not built";
        use_script_model(2);
        auto prepared =
            commands_.call("engine_prepare_model", {{"modelId", kRestartModel}, {"device", "cpu"}});
        ASSERT_TRUE(prepared.ok) << prepared.value;
        events_.clear();
    }

    core::Answer transcribe(const fs::path& wav) {
        return commands_.call("engine_transcribe", {{"opts", {{"wavPath", wav.string()}}}});
    }
    // Kills the engine process once one is held (never anything else: a pid
    // of -1 would be every process); its pid.
    pid_t kill_engine() {
        pid_t pid = -1;
        EXPECT_TRUE(engine_test::eventually([&] {
            pid = engine_test::engine_pid(*state_);
            return pid > 0;
        }));
        if (pid > 0) {
            EXPECT_EQ(::kill(pid, SIGKILL), 0);
        }
        return pid;
    }
    // A living process other than `ended` holds the model: the engine is back.
    bool back_after(pid_t ended) {
        auto engine = state_->try_lock();
        if (!engine || !(*engine)->process || (*engine)->process->pid() == ended)
            return false;
        return (*engine)->model_id == kRestartModel &&
               !engine_test::process_ended((*engine)->process->pid());
    }
    std::vector<Json> load_progress() const { return events_.payloads("engine:model-progress"); }

    engine_test::EngineCommands commands_{app_};
};

// Each order of events ends with a dictation transcribed in full by a new
// process, after the front end was told the model was not ready and then
// that it was again.
TEST_F(EngineRestartTest, ADictationAfterTheEngineWasKilledIsTranscribed) {
    const fs::path long_speech = tmp_ / "long.wav";
    testing_support::write_speech_wav(kSpeech, long_speech, 33);
    auto whole = transcribe(long_speech);
    ASSERT_TRUE(whole.ok) << whole.value;
    const std::size_t all_segments = whole.value["segments"].size();

    struct Order {
        const char* name;
        // Ends the engine one way or another; the dictation's answer.
        std::function<core::Answer()> run;
    };
    std::vector<Order> orders{
        {"killed while idle, the dictation once it is back",
         [&] {
             pid_t ended = kill_engine();
             EXPECT_TRUE(engine_test::eventually([&] { return back_after(ended); }));
             return transcribe(long_speech);
         }},
        {"killed just before the dictation",
         [&] {
             kill_engine();
             return transcribe(long_speech);
         }},
        {"killed twice in a row",
         [&] {
             pid_t first = kill_engine();
             EXPECT_TRUE(engine_test::eventually([&] { return back_after(first); }));
             kill_engine();
             return transcribe(long_speech);
         }},
        {"killed while it transcribes",
         [&] {
             auto answer = commands_.start("engine_transcribe",
                                           {{"opts", {{"wavPath", long_speech.string()}}}});
             EXPECT_TRUE(engine_test::eventually(
                 [&] { return !events_.payloads("engine:segment").empty(); }));
             kill_engine();
             return async_test::await_future(answer, "the dictation");
         }},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        events_.clear();
        pid_t before = engine_test::engine_pid(*state_);
        core::Answer answer = order.run();
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(answer.value["segments"].size(), all_segments);
        EXPECT_TRUE(engine_test::eventually([&] { return back_after(before); }));
        auto progress = load_progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), kModelNotReady);
        EXPECT_EQ(progress.back(), kModelReady);
    }
}

// An engine that ends again and again with no request in between is started
// again kIdleRestartLimit times; then it stays down, told as not ready, until
// a dictation comes, which starts it once more and is transcribed.
TEST_F(EngineRestartTest, AnEngineThatKeepsEndingWhileIdleWaitsForARequest) {
    for (std::uint32_t i = 0; i < engine::kIdleRestartLimit; ++i) {
        pid_t ended = kill_engine();
        ASSERT_TRUE(engine_test::eventually([&] { return back_after(ended); })) << i;
    }
    events_.clear();
    pid_t left = kill_engine();
    ASSERT_TRUE(engine_test::eventually([&] { return load_progress().size() == 1; }));
    EXPECT_EQ(load_progress().front(), kModelNotReady);
    EXPECT_TRUE(engine_test::eventually([&] { return engine_test::engine_pid(*state_) == left; }));

    auto answer = transcribe(kSpeech);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["segments"].size(), 3u);
    EXPECT_TRUE(engine_test::eventually([&] { return back_after(left); }));
    EXPECT_EQ(load_progress().back(), kModelReady);
}

// When the model cannot be loaded again (its file is gone), the dictation
// answers an error as it did before, the engine is not tried again in a loop,
// and the next dictation answers at once.
TEST_F(EngineRestartTest, AnEngineThatCannotBeStartedAgainAnswersTheError) {
    fs::remove(models_dir() / "ggml-script-tiny.bin");
    kill_engine();
    auto answer = transcribe(kSpeech);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.value("code", ""), "internal_error") << answer.value;
    auto again = transcribe(kSpeech);
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.value.value("message", ""),
              "no model loaded — call engine_prepare_model first");
    EXPECT_EQ(load_progress(), std::vector<Json>{kModelNotReady});
    EXPECT_EQ(engine_test::engine_pid(*state_), -1);
}

}  // namespace
