/*
 * Exercises the path from a command name and JSON arguments to an answer. The fixture registers
 * small lambdas, some plain and some coroutines, and hands the table to a dispatcher; a test then
 * dispatches by name and reads the Answer passed to its responder. Plain commands answer inside
 * dispatch, while coroutine commands answer later from the runtime, so call() waits on a future
 * that covers both. Failures in arguments, managed state or the body also come back as answers
 * with ok false, whereas an unknown name makes dispatch return false with no answer.
 */
#include "core/dispatch.h"
#include "core/panic.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace {

using core::Answer;
using core::Call;
using core::CommandResult;
using core::Json;

// Managed state for engine_touch; the counter shows whether a call got past its state and argument
// lookups.
struct EngineStub {
    int loads = 0;
};

// A runtime, an app and a table of small commands shaped like real ones.
class DispatchTest : public ::testing::Test {
  protected:
    // Two workers are needed because barrier_async spins without suspending: with one, the first
    // call would hold the thread and the second body could never start.
    DispatchTest() : runtime(2, 1), app(runtime, {}) {
        core::CommandTable table;
        table.add_sync("echo_text", [](Call& call) -> CommandResult {
            return Json(call.arg<std::string>("text"));
        });
        table.add_sync("fail_sync", [](Call&) -> CommandResult {
            return api::internal_error(core::AppError("cause").context("top message"));
        });
        // The state is looked up before the argument, so a missing engine is reported even when
        // modelId is valid. The counter rises after both lookups, so it stays unchanged when
        // either fails.
        table.add_sync("engine_touch", [](Call& call) -> CommandResult {
            auto engine = call.state<EngineStub>("engine");
            auto model = call.arg<std::string>("modelId");
            ++engine->loads;
            return Json(model);
        });
        // Makes absence visible in the result: a missing count is returned as null and a missing
        // flag as false, so empty arguments give count null and flag false.
        table.add_sync("optional_args", [](Call& call) -> CommandResult {
            auto count = call.optional_arg<std::uint32_t>("count");
            auto flag = call.optional_arg<bool>("flag");
            return Json{{"count", count ? Json(*count) : Json()}, {"flag", flag.value_or(false)}};
        });
        // The argument is read inside the coroutine, so a wrong type fails in the running task and
        // not in dispatch, before the timer is set.
        table.add_async("slow_async", [](Call& call) -> asio::awaitable<CommandResult> {
            auto ms = call.arg<int>("ms");
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(std::chrono::milliseconds(ms));
            co_await timer.async_wait(asio::use_awaitable);
            co_return Json{{"waited", ms}};
        });
        // The counter is not reset, so the barrier holds for one pair of calls per fixture; gtest
        // builds a new fixture for each test.
        table.add_async("barrier_async", [this](Call&) -> asio::awaitable<CommandResult> {
            // Both calls must be inside their bodies at once to pass.
            ++inside;
            while (inside.load() < 2)
                std::this_thread::yield();
            co_return Json(nullptr);
        });
        // The co_return after the panic is what makes this lambda a coroutine. Without it the
        // panic would be raised while the awaitable is being made, not while it runs.
        table.add_async("throws_async", [](Call&) -> asio::awaitable<CommandResult> {
            core::panic("boom");
            co_return Json(nullptr);
        });
        // The dispatcher is optional because the table must be filled before the dispatcher can be
        // built from it.
        dispatcher.emplace(app, std::move(table));
    }

    // Dispatches and waits for the one answer.
    std::pair<bool, Answer> call(const std::string& name, Json args) {
        std::promise<Answer> answer;
        auto future = answer.get_future();
        // The responder captures the local promise by reference, so this frame has to stay alive
        // until the answer arrives. An unhandled name returns early, since no answer would ever
        // make the future ready.
        bool handled =
            dispatcher->dispatch({name, std::move(args), "main",
                                  core::Responder([&](Answer a) { answer.set_value(a); })});
        if (!handled)
            return {false, {}};
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return {true, future.get()};
    }

    // The order of these members matters: the app is built from the runtime, and the dispatcher
    // from the app.
    core::Runtime runtime;
    core::App app;
    std::optional<core::Dispatcher> dispatcher;
    std::atomic<int> inside{0};
};

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
    // Near misses in case, length and trailing space, plus the empty name, show that the whole
    // name must match exactly.
    for (const char* name : {"Echo_text", "echo_tex", "echo_text ", "", "echo_textx"}) {
        bool answered = false;
        EXPECT_FALSE(dispatcher->dispatch(
            {name, Json::object(), "main", core::Responder([&](Answer) { answered = true; })}));
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(core::command_not_found_text("Echo_text"), "Command Echo_text not found");
}

TEST_F(DispatchTest, SyncCommandAnswersBeforeDispatchReturns) {
    // A plain bool read without waiting is enough, because the responder has to run before
    // dispatch returns.
    bool answered = false;
    Answer got;
    EXPECT_TRUE(dispatcher->dispatch(
        {"echo_text", Json{{"text", "hi"}}, "main", core::Responder([&](Answer a) {
             answered = true;
             got = a;
         })}));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.value, "hi");
}

TEST_F(DispatchTest, CommandErrorCarriesTheTopMessageOnly) {
    auto [handled, answer] = call("fail_sync", Json::object());
    ASSERT_TRUE(handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.dump(), R"({"code":"internal_error","message":"top message"})");
}

TEST_F(DispatchTest, ArgumentErrorsAreTheShellsTextAndTheBodyDoesNotRun) {
    auto engine = std::make_shared<EngineStub>();
    // Without this, engine_touch would fail on its state lookup first and no case would reach the
    // modelId error.
    app.manage(engine);
    struct Case {
        Json args;
        std::string text;
    };
    // A required argument set to null gives the same text as one left out; a wrong type names the
    // value found.
    const Case cases[] = {
        {Json::object(),
         "invalid args `modelId` for command `engine_touch`: missing required key modelId"},
        {Json{{"modelId", nullptr}},
         "invalid args `modelId` for command `engine_touch`: missing required key modelId"},
        {Json{{"modelId", 5}},
         "invalid args `modelId` for command `engine_touch`: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        auto [handled, answer] = call("engine_touch", c.args);
        ASSERT_TRUE(handled);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.text);
    }
    EXPECT_EQ(engine->loads, 0);
    EXPECT_EQ(call("engine_touch", Json{{"modelId", "base"}}).second.value, "base");
    EXPECT_EQ(engine->loads, 1);
}

TEST_F(DispatchTest, MissingManagedStateIsAnArgumentError) {
    auto [handled, answer] = call("engine_touch", Json{{"modelId", "base"}});
    ASSERT_TRUE(handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "state not managed for field `engine` on command `engine_touch`");
}

TEST_F(DispatchTest, OptionalArgumentsAcceptMissingAndNullButNotWrongTypes) {
    EXPECT_EQ(call("optional_args", Json::object()).second.value,
              (Json{{"count", nullptr}, {"flag", false}}));
    EXPECT_EQ(call("optional_args", Json{{"count", nullptr}, {"flag", true}}).second.value,
              (Json{{"count", nullptr}, {"flag", true}}));
    EXPECT_EQ(call("optional_args", Json{{"count", 7}}).second.value,
              (Json{{"count", 7}, {"flag", false}}));
    // Each value fails to fit a 32-bit unsigned count: negative, fractional, a string, and
    // 4294967296, one above the largest value 4294967295.
    for (Json bad : {Json(-1), Json(1.5), Json("7"), Json(4294967296ull)}) {
        auto answer = call("optional_args", Json{{"count", bad}}).second;
        EXPECT_FALSE(answer.ok) << bad.dump();
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(
            "invalid args `count` for command `optional_args`: "))
            << answer.value;
    }
}

TEST(Dispatch, AsyncCommandReturnsBeforeItsBodyRuns) {
    // A runtime without workers runs nothing until the test drives it, so the
    // body provably has not started when dispatch returns.
    core::Runtime idle(0, 1);
    core::App app(idle, {});
    bool started = false;
    core::CommandTable table;
    table.add_async("engine_list_devices", [&](Call&) -> asio::awaitable<CommandResult> {
        started = true;
        co_return Json::array();
    });
    core::Dispatcher dispatcher(app, std::move(table));
    std::optional<Answer> answer;
    EXPECT_TRUE(dispatcher.dispatch({"engine_list_devices", Json::object(), "main",
                                     core::Responder([&](Answer a) { answer = a; })}));
    EXPECT_FALSE(started);
    EXPECT_FALSE(answer.has_value());
    // Each round runs at most one handler on this thread or gives up after 100 ms, so an answer
    // that never comes ends the loop after about 10 seconds.
    for (int i = 0; i < 100 && !answer; ++i)
        idle.io().run_one_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(started);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, Json::array());
}

// Each body waits for the other to enter, so both promises are fulfilled only if the two calls
// overlap.
TEST_F(DispatchTest, TwoAsyncCommandsRunAtTheSameTime) {
    std::promise<void> first, second;
    dispatcher->dispatch({"barrier_async", Json::object(), "main",
                          core::Responder([&](Answer) { first.set_value(); })});
    dispatcher->dispatch({"barrier_async", Json::object(), "main",
                          core::Responder([&](Answer) { second.set_value(); })});
    EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(DispatchTest, AsyncArgumentErrorIsAnsweredFromTheTask) {
    auto [handled, answer] = call("slow_async", Json{{"ms", "soon"}});
    ASSERT_TRUE(handled);
    EXPECT_EQ(answer.value,
              "invalid args `ms` for command `slow_async`: invalid type: string \"soon\", "
              "expected an integer");
}

// A panic inside the coroutine must still reach the responder, as an error with the code
// internal_error, or the caller would wait for nothing.
TEST_F(DispatchTest, PanickingBodyStillAnswers) {
    auto [handled, answer] = call("throws_async", Json::object());
    ASSERT_TRUE(handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "internal_error");
}

}  // namespace
