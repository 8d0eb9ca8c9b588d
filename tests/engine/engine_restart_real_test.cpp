// The main engine process ending by itself (kill -9 from outside) with the
// real engine and the generated script model: the front end is told the
// model is not ready, the model is loaded again in a new process and a
// dictation goes through, whether the end comes while the engine is idle,
// just before a request, twice in a row or in the middle of a request.
// Restarts are counted over the run, whatever comes between them; past the
// limit the front end is told the engine failed and it stays down until the
// user tries again. One that cannot be started again answers as before.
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
        ASSERT_TRUE(prepare(false).ok);
        events_.clear();
    }

    // A page's preparation of the model; `try_again` when the user asked.
    core::Answer prepare(bool try_again) {
        core::Json args{{"modelId", kRestartModel}, {"device", "cpu"}};
        if (try_again)
            args["tryAgain"] = true;
        auto answer = commands_.call("engine_prepare_model", args);
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer;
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
    std::size_t failures() const { return events_.payloads("engine:failed").size(); }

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
        // Each order from a fresh count of restarts, as after "Try again".
        prepare(true);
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

// Restarts are counted over the run: neither a page's preparation nor a
// dictation in between gives the engine more. The kill past the limit leaves
// it down and tells the front end it failed; a dictation then answers an
// error without starting it. A page's preparation after that starts one
// process, which is not restarted when it ends; the user's "Try again" starts
// a fresh count.
TEST_F(EngineRestartTest, RestartsAreCountedOverTheRunWhateverComesBetween) {
    enum class Step { Kill, PagePrepare, Dictation, TryAgain };
    enum class Seen { Back, Failed, Transcribed, Refused, Prepared };
    struct Order {
        const char* name;
        std::vector<Step> steps;
        std::vector<Seen> seen;
    };
    using enum Step;
    using enum Seen;
    const std::vector<Order> orders{
        {"killed after every load",
         {Kill, Kill, Kill, Kill, Dictation},
         {Back, Back, Back, Failed, Refused}},
        {"a page preparing after every restart",
         {Kill, PagePrepare, Kill, PagePrepare, Kill, PagePrepare, Kill, PagePrepare, Kill},
         {Back, Prepared, Back, Prepared, Back, Prepared, Failed, Prepared, Failed}},
        {"a dictation after every restart",
         {Kill, Dictation, Kill, Dictation, Kill, Dictation, Kill, Dictation},
         {Back, Transcribed, Back, Transcribed, Back, Transcribed, Failed, Refused}},
        {"the user tries again after the failure",
         {Kill, Kill, Kill, Kill, TryAgain, Kill, Dictation},
         {Back, Back, Back, Failed, Prepared, Back, Transcribed}},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        prepare(true);
        events_.clear();
        std::vector<Seen> seen;
        for (Step step : order.steps) {
            switch (step) {
                case Kill: {
                    const std::size_t failed_before = failures();
                    pid_t ended = kill_engine();
                    ASSERT_TRUE(engine_test::eventually(
                        [&] { return back_after(ended) || failures() > failed_before; }));
                    seen.push_back(back_after(ended) ? Back : Failed);
                    if (seen.back() == Failed) {
                        // Down, with no process started behind the front end's back.
                        pid_t held = engine_test::engine_pid(*state_);
                        EXPECT_TRUE(held == ended || held == -1) << held;
                    }
                    break;
                }
                case PagePrepare:
                case TryAgain:
                    seen.push_back(prepare(step == TryAgain).ok ? Prepared : Refused);
                    break;
                case Dictation:
                    seen.push_back(transcribe(kSpeech).ok ? Transcribed : Refused);
                    break;
            }
        }
        EXPECT_EQ(seen, order.seen);
    }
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
    EXPECT_EQ(failures(), 1u);
    EXPECT_EQ(engine_test::engine_pid(*state_), -1);
}

}  // namespace
