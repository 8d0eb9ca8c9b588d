// Live meeting requests against the fake engine: the busy back-off on a
// dedicated engine, its pinned thread count, the segments shown before the
// request answers, and the main engine's job gate, which a live request
// takes only when no final pass waits for it and always gives back.
#include "engine/live_chunk.h"
#include "support/build_files.h"

#include "engine/prepare_model.h"
#include "engine/thread_choice.h"
#include "fake_http_engine.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using engine_test::FakeHttpEngineTest;
using engine_test::ProcessLog;

using testing_support::kSpeech;

// Tests choose the engine through the optional reference given to send(): a reference goes to the
// dedicated engine and needs no gate, while none means the main engine behind state_->job_gate.
class LiveChunkTest : public FakeHttpEngineTest {
  protected:
    engine::StreamOptions live_options() {
        engine::StreamOptions options;
        options.live = true;
        options.live_session = 7;
        return options;
    }
    // Runs the request to its end on the calling thread's behalf, so a test that needs the chunk
    // to wait while other things happen has to spawn the coroutine itself.
    core::Result<void> send(std::optional<engine::DedicatedEngineRef> dedicated,
                            engine::TranscribeRequest request = {}) {
        return run(engine::transcribe_live_chunk(live_options(), std::move(request),
                                                 std::move(dedicated), app_, kSpeech));
    }
    // A fake engine of our own, apart from the main one.
    engine::DedicatedEngineRef start_dedicated(std::optional<std::uint32_t> n_threads) {
        // The fixture keeps the process in dedicated_, and the returned reference carries only its
        // address and thread count. A second call would replace the process, leaving earlier
        // references without their engine.
        auto spawned = engine::sidecar::spawn();
        EXPECT_TRUE(spawned.ok()) << spawned.error().chain();
        dedicated_.emplace(std::move(spawned).value());
        return {dedicated_->base_url(), n_threads};
    }
    void prepare_main_engine() {
        auto prepared = run(engine::prepare_model(state_, app_, "fake", "cpu"));
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        // Starts the request log afresh, so that what a test finds in it came after the
        // preparation.
        fs::remove(control_ / "requests.log");
    }
    std::optional<engine::sidecar::Sidecar> dedicated_;
};

TEST_F(LiveChunkTest, DedicatedEngineBusyThreeTimesIsWaitedOutOnce) {
    auto engine = start_dedicated(std::nullopt);
    touch("busy_count", "3");
    auto mark = ProcessLog::get().mark();
    auto sent = send(engine);
    ASSERT_TRUE(sent.ok()) << sent.error().chain();
    // Three busy answers and the one that went through make four requests.
    EXPECT_EQ(transcriptions().size(), 4u);
    auto info = ProcessLog::get().messages(mark, "INFO");
    // Counts the log lines since the mark that start with the prefix, because the line about going
    // through ends in a varying wait. Three busy answers must still give a single waiting line.
    auto count = [&](const std::string& prefix) {
        return std::count_if(info.begin(), info.end(),
                             [&](const std::string& m) { return m.starts_with(prefix); });
    };
    EXPECT_EQ(count("live chunk: kesto is busy with another transcription, waiting for it"), 1);
    EXPECT_EQ(count("live chunk: went through after waiting "), 1);
    EXPECT_EQ(count("transcription: "), 0);
}

// The thread count on the engine reference decides alone. The caller's own count is dropped even
// when nothing is pinned: asked 8 with none pinned sends no n_threads field, and asked 8 with 6
// pinned sends "6".
TEST_F(LiveChunkTest, DedicatedEngineGetsItsOwnThreadCountOnly) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> pinned;
        std::optional<std::uint32_t> asked;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"no pinned count drops the caller's", std::nullopt, 8u, std::nullopt},
        {"pinned count replaces the caller's", 6u, 8u, "6"},
        {"pinned count without the caller's", 6u, std::nullopt, "6"},
    };
    auto engine = start_dedicated(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one engine process, so the log is cleared each round for the check that
        // exactly one request was sent.
        fs::remove(control_ / "requests.log");
        engine.n_threads = c.pinned;
        engine::TranscribeRequest request;
        request.n_threads = c.asked;
        request.language = "en";
        ASSERT_TRUE(send(engine, request).ok());
        auto sent = transcriptions();
        ASSERT_EQ(sent.size(), 1u);
        const Json& fields = sent[0]["fields"];
        EXPECT_EQ(fields["language"], "en");
        if (c.sent) {
            // The fields are logged as text, hence the comparison with the string "6" and not with
            // a number.
            EXPECT_EQ(fields["n_threads"], *c.sent);
        } else {
            EXPECT_FALSE(fields.contains("n_threads")) << fields.dump();
        }
    }
}

TEST_F(LiveChunkTest, SegmentsAreShownBeforeTheRequestAnswers) {
    touch("segments.json", R"([[0.0, 1.5, " We will go to the moon."], [1.5, 3.0, " Now."]])");
    auto engine = start_dedicated(std::nullopt);
    ASSERT_TRUE(send(engine).ok());
    auto shown = events_.payloads("engine:segment");
    ASSERT_EQ(shown.size(), 2u);
    // Looks for a part of the text only, so the leading space in the engine's segment does not
    // matter here.
    EXPECT_NE(shown[0]["text"].get<std::string>().find("go to the moon"), std::string::npos);
}

TEST_F(LiveChunkTest, OtherEngineErrorsAnswerAtOnce) {
    auto engine = start_dedicated(std::nullopt);
    touch("stream_error");
    auto sent = send(engine);
    ASSERT_FALSE(sent.ok());
    EXPECT_NE(sent.error().chain().find("decoding failed"), std::string::npos)
        << sent.error().chain();
    // Only a busy answer is waited out and sent again. This error ends the chunk after its first
    // request.
    EXPECT_EQ(transcriptions().size(), 1u);
}

// The failure comes on the main engine's path, where the gate is involved. A gate left held here
// would block each later job, so the holder must be empty after the error.
TEST_F(LiveChunkTest, MainEngineWithoutAModelFailsAndFreesTheGate) {
    auto sent = send(std::nullopt);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().chain(), "no model loaded — call engine_prepare_model first");
    EXPECT_FALSE(state_->job_gate.holder().has_value());
}

TEST_F(LiveChunkTest, MainEngineChunkGivesTheGateToAWaitingFinalPassFirst) {
    prepare_main_engine();
    // A final pass holds the gate; a live chunk starts waiting, then a second
    // final pass (a dictation) does.
    auto first = run(state_->job_gate.acquire_final());
    // Declared in the test body and reached by pointer from the coroutine. It stays valid because
    // the test waits for its future before returning.
    std::promise<core::Result<void>> chunk_done;
    // Captures nothing and takes all it needs as parameters, since a coroutine keeps its
    // parameters in its own frame while captures stay behind in the lambda object.
    auto chunk = [](core::App& app, engine::StreamOptions options,
                    std::promise<core::Result<void>>* done) -> asio::awaitable<void> {
        done->set_value(co_await engine::transcribe_live_chunk(std::move(options), {}, std::nullopt,
                                                               app, kSpeech));
    };
    asio::co_spawn(runtime_.executor(), chunk(app_, live_options(), &chunk_done), asio::detached);
    // Let the chunk reach the gate and wait there before the dictation comes.
    std::this_thread::sleep_for(200ms);

    std::atomic<bool> second_has_gate{false};
    // Starts at a count the test never reaches, so the later check for 0 passes only if the second
    // final pass really stored its reading.
    std::atomic<std::size_t> requests_when_second_held{99};
    std::promise<void> second_done;
    std::function<std::size_t()> sent_so_far = [this] { return transcriptions().size(); };
    auto second = [](engine::EngineJobGate& gate, std::function<std::size_t()>* sent,
                     std::atomic<bool>* has, std::atomic<std::size_t>* seen,
                     std::promise<void>* done) -> asio::awaitable<void> {
        auto guard = co_await gate.acquire_final();
        // Read as soon as the gate is held. A chunk that had gone ahead of this pass would already
        // have its request in the log.
        seen->store((*sent)());
        has->store(true);
        asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
        co_await pause.async_wait(asio::use_awaitable);
        // Given back before the promise is set, so the gate is no longer held by this pass when
        // the test goes on. Setting the promise comes last because the pointers refer to the
        // test's locals.
        guard.release();
        done->set_value();
    };
    asio::co_spawn(runtime_.executor(),
                   second(state_->job_gate, &sent_so_far, &second_has_gate,
                          &requests_when_second_held, &second_done),
                   asio::detached);
    // The count is 1 although two jobs wait, as the live chunk is not a final pass. Releasing the
    // first guard only now makes sure that both are candidates for the gate.
    ASSERT_TRUE(
        engine_test::eventually([&] { return state_->job_gate.waiting_final_passes() == 1; }));
    first.release();

    second_done.get_future().wait();
    EXPECT_TRUE(second_has_gate.load());
    EXPECT_EQ(requests_when_second_held.load(), 0u);  // the chunk had not sent anything yet
    auto sent = chunk_done.get_future().get();
    ASSERT_TRUE(sent.ok()) << sent.error().chain();
    EXPECT_EQ(transcriptions().size(), 1u);
    EXPECT_FALSE(state_->job_gate.holder().has_value());  // given back
}

}  // namespace
