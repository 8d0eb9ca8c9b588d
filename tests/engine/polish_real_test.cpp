// The polish runner with real engine processes and the generated script
// model: each placement brings every channel back in channel order, and a
// cancel, or a newer job, ends the run as cancelled with no engine left.
#include "core/settings_store.h"
#include "engine/polish.h"
#include "engine/prepare_model.h"
#include "engine_fixture.h"
#include "process_support.h"
#include "support/build_files.h"

#include "support/speech_wav.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <future>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine::polish::PolishOutcome;
using engine::polish::PolishSource;
using engine_test::EngineFixture;
using engine_test::ProcessLog;

using testing_support::kKesto;
using testing_support::kScriptModel;
using testing_support::kSpeech;

// Holds two recorded channels and one polish slot. A test begins a job on the slot, runs it in the
// background with start_job, and may cancel it or begin another meanwhile. The coroutines keep
// references to the fixture, so each test has to wait for its futures before it ends.
class PolishRealTest : public EngineFixture {
  protected:
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running.
        if (!fs::exists(kKesto) || !fs::exists(kScriptModel))
            GTEST_SKIP() << "the engine or its script model is not built";
        // One thread per engine: the machine is shared.
        use_script_model(1);
        auto store = core::settings_store();
        ASSERT_TRUE(store.ok());
        (*store)->set("engine", Json{{"computeDevice", "cpu"}});
        // Speakers are numbered in the order the sources are added, so speaker i is also at index
        // i. The placement test relies on this when it looks up channels by speaker.
        for (int i = 0; i < 2; ++i) {
            fs::path wav = tmp_ / ("channel-" + std::to_string(i) + ".wav");
            testing_support::write_speech_wav(kSpeech, wav, 3.0);
            sources_.push_back({wav, i});
        }
    }
    // Not a coroutine itself: it hands back the awaitable of run, which does nothing until it is
    // awaited.
    asio::awaitable<PolishOutcome> polish(engine::polish::PolishJob job,
                                          std::optional<std::string> model_id, bool parallel) {
        return engine::polish::run(app_, *state_, std::move(job), slot_, sources_, {},
                                   std::move(model_id), nullptr, parallel,
                                   timing::PassKind::MeetingChannel);
    }
    // begin, run and finish in the background; the future answers after finish.
    std::future<PolishOutcome> start_job(engine::polish::PolishJob job,
                                         std::optional<std::string> model_id, bool parallel) {
        // Shared between this function and the coroutine, so the promise lives on after start_job
        // has returned.
        auto done = std::make_shared<std::promise<PolishOutcome>>();
        auto answered = done->get_future();
        // Everything is passed as a parameter and nothing captured. Parameters are kept in the
        // coroutine's frame, but captures would be gone with the lambda when start_job returns.
        auto task = [](PolishRealTest* test, engine::polish::PolishJob job,
                       std::optional<std::string> model_id, bool parallel,
                       std::shared_ptr<std::promise<PolishOutcome>> done) -> asio::awaitable<void> {
            auto outcome = co_await test->polish(job, std::move(model_id), parallel);
            // Comes before the answer, so a test that has its outcome can check the slot without a
            // race. The generation tells finish which job is ending, as a newer one may hold the
            // slot by then.
            engine::polish::finish(test->slot_, *job.engines, job.generation);
            done->set_value(std::move(outcome));
        };
        asio::co_spawn(runtime_.executor(), task(this, std::move(job), model_id, parallel, done),
                       asio::detached);
        return answered;
    }
    // The job's engine processes once `count` of them have started.
    static std::vector<pid_t> engines_of(const engine::polish::PolishJob& job, std::size_t count) {
        // Rebuilt on each attempt under the engines' mutex, because the runner changes the list
        // meanwhile. If the count is never reached, the last snapshot comes back, which is why
        // callers assert the size.
        std::vector<pid_t> pids;
        engine_test::eventually([&] {
            std::lock_guard held(job.engines->mutex);
            pids.clear();
            for (const auto& process : job.engines->sidecars)
                pids.push_back(process.pid());
            return pids.size() == count;
        });
        return pids;
    }

    std::vector<PolishSource> sources_;
    engine::polish::MeetingPolishState slot_;
};

TEST_F(PolishRealTest, EveryPlacementBringsBothChannelsBackInOrder) {
    struct Case {
        const char* placement;
        std::optional<std::string> model_id;
        bool parallel;
    };
    const Case cases[] = {
        {"parallel", "script-tiny", true},
        {"serial", "script-tiny", false},
        {"main-engine", std::nullopt, true},
    };
    // The last case gives no model id and runs on the main engine, which must have its model ready
    // by then.
    auto prepared = run(engine::prepare_model(state_, app_, "script-tiny", "cpu"));
    ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placement);
        // Limits the log search to this case; otherwise lines of earlier cases would be counted
        // too.
        auto mark = ProcessLog::get().mark();
        auto job = engine::polish::begin(slot_);
        // Waits for finish, so the cases run one after another on the same slot.
        auto outcome = start_job(job, c.model_id, c.parallel).get();
        ASSERT_EQ(outcome.kind, PolishOutcome::Kind::Done)
            << (outcome.error ? outcome.error->chain() : "");
        ASSERT_EQ(outcome.channels.size(), 2u);
        for (std::int32_t speaker : {0, 1}) {
            ASSERT_FALSE(outcome.channels[speaker].empty());
            for (const auto& segment : outcome.channels[speaker])
                EXPECT_EQ(segment.speaker, speaker);
        }
        auto info = ProcessLog::get().messages(mark, "INFO");
        // The expected text is for example "placement=serial", and exactly one INFO line of the
        // run may contain it.
        std::string placed = std::string("placement=") + c.placement;
        EXPECT_EQ(std::count_if(
                      info.begin(), info.end(),
                      [&](const std::string& m) { return m.find(placed) != std::string::npos; }),
                  1);
        // Read without the mutex, since the job is over. The job passed to the coroutine is a
        // copy, but both copies point to the same engines.
        EXPECT_TRUE(job.engines->sidecars.empty());
    }
}

TEST_F(PolishRealTest, CancelMidRunLeavesNoEngineBehind) {
    auto job = engine::polish::begin(slot_);
    auto answered = start_job(job, "script-tiny", true);
    // Waits for both engines, so that the cancel meets running processes. Their pids are kept here
    // because the job's list may be empty afterwards.
    auto pids = engines_of(job, 2);
    ASSERT_EQ(pids.size(), 2u);

    EXPECT_TRUE(engine::polish::cancel(slot_));
    for (pid_t pid : pids)
        EXPECT_TRUE(engine_test::process_ended(pid)) << pid;
    // Getting the outcome waits for finish, and only then is the slot checked.
    EXPECT_EQ(answered.get().kind, PolishOutcome::Kind::Cancelled);
    EXPECT_FALSE(slot_.job.has_value());
}

TEST_F(PolishRealTest, TwoPolishesInARowTheFirstAnswersCancelled) {
    auto first = engine::polish::begin(slot_);
    // Not parallel, so the job starts a single engine and one pid is awaited.
    auto first_answered = start_job(first, "script-tiny", false);
    auto first_pids = engines_of(first, 1);
    ASSERT_EQ(first_pids.size(), 1u);

    // No cancel is called: beginning a job on an occupied slot ends the one before it.
    auto second = engine::polish::begin(slot_);
    auto second_answered = start_job(second, "script-tiny", false);
    EXPECT_EQ(first_answered.get().kind, PolishOutcome::Kind::Cancelled);
    EXPECT_TRUE(engine_test::process_ended(first_pids[0]));
    // The second job has to come through whole, although the first one's finish ran while it held
    // the slot.
    auto outcome = second_answered.get();
    ASSERT_EQ(outcome.kind, PolishOutcome::Kind::Done)
        << (outcome.error ? outcome.error->chain() : "");
    EXPECT_EQ(outcome.channels.size(), 2u);
    EXPECT_FALSE(slot_.job.has_value());
}

}  // namespace
