// The engine job gate: final passes in arrival order and ahead of the
// yielding live requests and probe, the dictation's announcement of a long
// wait, and acquisitions abandoned while they wait.
#include "engine/job_gate.h"
#include "core/async_test_support.h"
#include "core/runtime.h"
#include "support/eventually.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using engine::EngineJobGuard;
using engine::WaitReason;
using testing_support::eventually;

// Each job is a coroutine on runtime_ that the test thread steers by name. A job adds its name to
// order_ once it has the gate and then keeps the gate until that name is released. The workers and
// the test thread share order_, events_ and releases_, so each access to them takes mutex_.
class JobGateTest : public ::testing::Test {
  protected:
    // Jobs still held when a test ends, or when an ASSERT leaves it early, are let go first so
    // that their polling loops can finish. The runtime is then shut down while the gate, mutex and
    // lists that the jobs use still exist.
    ~JobGateTest() override {
        release_all();
        runtime_.shutdown();
    }

    // Starts a job that takes the gate, notes its name when it has it, and
    // holds it until released by name.
    void start(std::string name, std::function<asio::awaitable<EngineJobGuard>()> acquire) {
        // Shared between the map and the coroutine, because release() erases the map entry while
        // the job may still be polling the future. The entry is made before the job is spawned, so
        // a name can be released even if its job has not got the gate yet.
        auto release = std::make_shared<std::promise<void>>();
        {
            std::lock_guard lock(mutex_);
            releases_[name] = release;
        }
        asio::co_spawn(
            runtime_.executor(),
            [this, name, acquire = std::move(acquire), release]() -> asio::awaitable<void> {
                // The guard lives in the coroutine's frame, so the gate is held through the loop
                // below and given back when the coroutine ends. Since the name is noted only after
                // this await, order_ lists the jobs in the order in which they got the gate.
                EngineJobGuard guard = co_await acquire();
                {
                    std::lock_guard lock(mutex_);
                    order_.push_back(name);
                }
                auto released = release->get_future().share();
                // Held until the test lets go, without blocking a worker.
                while (released.wait_for(0s) != std::future_status::ready) {
                    asio::steady_timer tick(co_await asio::this_coro::executor, 2ms);
                    co_await tick.async_wait(asio::use_awaitable);
                }
            },
            asio::detached);
    }
    void start_final(std::string name) {
        start(std::move(name), [this] { return gate_.acquire_final(); });
    }
    void start_yielding(std::string name, WaitReason reason) {
        start(std::move(name), [this, reason] { return gate_.acquire_yielding(reason); });
    }
    void start_dictation(std::string name, std::chrono::steady_clock::duration announce_after) {
        start(std::move(name),
              [this, announce_after] { return gate_.acquire_for_dictation(app_, announce_after); });
    }

    // A name can be released once per start: at() throws for an unknown or already released name.
    // Erasing the entry also keeps release_all() from setting the same promise twice, which would
    // throw.
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        releases_.at(name)->set_value();
        releases_.erase(name);
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        for (auto& [name, promise] : releases_)
            promise->set_value();
        releases_.clear();
    }
    std::vector<std::string> order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }
    // True once the job has had the gate, and still true after it gave it back, because names stay
    // in order_. The lock is taken inside order(); taking it here as well would lock a
    // non-recursive mutex twice.
    bool holds(const std::string& name) const {
        auto now = order();
        return std::find(now.begin(), now.end(), name) != now.end();
    }
    // Waits until the gate counts exactly this many waiting final passes. Tests use it as a
    // barrier between two starts: spawned jobs run on several workers, so arrival order is certain
    // only once the earlier job has been counted.
    bool waiting(std::uint64_t count) const {
        return eventually([&] { return gate_.waiting_final_passes() == count; },
                          async_test::kHangBound);
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Members are destroyed in reverse order, so the runtime, declared first, outlives the gate
    // and the app. app_ comes last because its hook uses mutex_ and events_.
    core::Runtime runtime_{4, 1};
    engine::EngineJobGate gate_;
    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    std::vector<std::string> events_;
    std::map<std::string, std::shared_ptr<std::promise<void>>> releases_;
    // Keeps each event as one string, its name, a space and the payload's JSON, so that tests can
    // compare whole events.
    core::App app_{runtime_,
                   core::App::Hooks{[this](std::string_view name, const core::Json& p) {
                                        std::lock_guard lock(mutex_);
                                        events_.push_back(std::string(name) + " " + p.dump());
                                    },
                                    nullptr, nullptr}};
};

TEST_F(JobGateTest, FinalPassesTakeTurnsInArrivalOrder) {
    start_final("first");
    ASSERT_TRUE(eventually([&] { return holds("first"); }, async_test::kHangBound));
    EXPECT_EQ(gate_.holder(), WaitReason::Other);
    const std::vector<std::string> names{"first", "second", "third", "fourth"};
    // With "first" holding the gate, the job at index i is the i-th waiter: "third" has index 2
    // and must bring the count to 2 before "fourth" is started.
    for (std::size_t i = 1; i < names.size(); ++i) {
        start_final(names[i]);
        ASSERT_TRUE(waiting(i)) << names[i];
    }
    // Releasing names[i] must let in exactly the next one. For i = 0, "first" goes and order_
    // grows to two entries. The loop stops one short, so "fourth" still holds the gate afterwards
    // and is released separately.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        release(names[i]);
        ASSERT_TRUE(eventually([&] { return order().size() == i + 2; }, async_test::kHangBound));
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_EQ(gate_.waiting_final_passes(), 0u);
    release("fourth");
    ASSERT_TRUE(eventually([&] { return !gate_.holder().has_value(); }, async_test::kHangBound));
}

TEST_F(JobGateTest, AYieldingJobThatGotThePermitGivesItToAFinalPass) {
    start_final("pass A");
    ASSERT_TRUE(eventually([&] { return holds("pass A"); }, async_test::kHangBound));
    // The live chunk queues for the permit before the final pass arrives.
    start_yielding("live chunk", WaitReason::Meeting);
    // The count covers final passes only, so nothing shows that a yielding job has queued. The
    // pause gives it time to do so before pass B arrives.
    std::this_thread::sleep_for(20ms);
    start_final("pass B");
    ASSERT_TRUE(waiting(1));
    release("pass A");
    ASSERT_TRUE(eventually([&] { return holds("pass B"); }, async_test::kHangBound));
    EXPECT_FALSE(holds("live chunk"));
    release("pass B");
    ASSERT_TRUE(eventually([&] { return holds("live chunk"); }, async_test::kHangBound));
    EXPECT_EQ(gate_.holder(), WaitReason::Meeting);
    EXPECT_EQ(order(), (std::vector<std::string>{"pass A", "pass B", "live chunk"}));
}

TEST_F(JobGateTest, YieldingJobsWaitUntilEveryWaitingFinalPassHasHadItsTurn) {
    start_yielding("probe run", WaitReason::Setup);
    ASSERT_TRUE(eventually([&] { return holds("probe run"); }, async_test::kHangBound));
    EXPECT_EQ(gate_.holder(), WaitReason::Setup);
    start_final("pass A");
    ASSERT_TRUE(waiting(1));
    start_final("pass B");
    ASSERT_TRUE(waiting(2));
    // These two start without a barrier between them, so either may reach the gate first. The
    // checks below therefore leave their order open.
    start_yielding("live chunk", WaitReason::Meeting);
    start_yielding("next probe run", WaitReason::Setup);
    std::this_thread::sleep_for(20ms);
    release("probe run");
    ASSERT_TRUE(eventually([&] { return holds("pass A"); }, async_test::kHangBound));
    release("pass A");
    ASSERT_TRUE(eventually([&] { return holds("pass B"); }, async_test::kHangBound));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(order().size(), 3u);  // nothing overtook pass B
    release("pass B");
    ASSERT_TRUE(eventually([&] { return order().size() == 4; }, async_test::kHangBound));
    // This is the fourth entry, whichever yielding job got the gate first. It must be released
    // before the other can follow, and only the three entries ahead of it are compared.
    std::string third = order().back();
    release(third);
    ASSERT_TRUE(eventually([&] { return order().size() == 5; }, async_test::kHangBound));
    auto all = order();
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
              (std::vector<std::string>{"probe run", "pass A", "pass B"}));
}

TEST_F(JobGateTest, ADictationThatGetsTheGateInTimeSaysNothing) {
    // An hour cannot run out within the test, so an event here could not come from the
    // announcement delay.
    start_dictation("dictation", 1h);
    ASSERT_TRUE(eventually([&] { return holds("dictation"); }, async_test::kHangBound));
    EXPECT_TRUE(events().empty());
}

TEST_F(JobGateTest, ADictationThatWaitsLongSaysWhyAndThenThatItHasTheEngine) {
    struct Case {
        WaitReason holder;
        const char* reason;
    };
    // Each round reuses the names "holder" and "dictation". That works because release() erased
    // their promises and the end of the round clears order_; otherwise holds() would be true from
    // the round before.
    for (auto c : {Case{WaitReason::Meeting, "meeting"}, Case{WaitReason::Setup, "setup"}}) {
        start_yielding("holder", c.holder);
        ASSERT_TRUE(eventually([&] { return holds("holder"); }, async_test::kHangBound));
        start_dictation("dictation", 30ms);
        ASSERT_TRUE(eventually([&] { return events().size() == 1; }, async_test::kHangBound));
        EXPECT_EQ(events()[0],
                  std::string("engine:dictation-waiting {\"waiting\":true,\"reason\":\"") +
                      c.reason + "\"}");
        EXPECT_FALSE(holds("dictation"));
        release("holder");
        // The name in order_ and the second event are polled separately, so the test does not
        // depend on which of them shows up first.
        ASSERT_TRUE(eventually([&] { return holds("dictation"); }, async_test::kHangBound));
        ASSERT_TRUE(eventually([&] { return events().size() == 2; }, async_test::kHangBound));
        EXPECT_EQ(events()[1], "engine:dictation-waiting {\"waiting\":false,\"reason\":null}");
        release("dictation");
        ASSERT_TRUE(
            eventually([&] { return !gate_.holder().has_value(); }, async_test::kHangBound));
        std::lock_guard lock(mutex_);
        events_.clear();
        order_.clear();
    }

    // Behind another final pass, the reason is "other"; the dictation keeps
    // its place in line ahead of a final pass that came after it.
    start_final("pass");
    ASSERT_TRUE(eventually([&] { return holds("pass"); }, async_test::kHangBound));
    start_dictation("dictation", 30ms);
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }, async_test::kHangBound));
    // The announcement seen above proves that the dictation is already in line, so this pass
    // surely arrives after it. The count of 2 shows that a waiting dictation is counted as a final
    // pass too.
    start_final("later pass");
    ASSERT_TRUE(waiting(2));
    EXPECT_EQ(events()[0], "engine:dictation-waiting {\"waiting\":true,\"reason\":\"other\"}");
    release("pass");
    ASSERT_TRUE(eventually([&] { return holds("dictation"); }, async_test::kHangBound));
    EXPECT_FALSE(holds("later pass"));
}

TEST_F(JobGateTest, AnAbandonedFinalPassGivesBackItsPlaceAndItsCount) {
    start_final("holder");
    ASSERT_TRUE(eventually([&] { return holds("holder"); }, async_test::kHangBound));

    // Two final-pass acquisitions whose tasks stop waiting for them.
    auto abandoned = [this](bool dictation) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // The || below finishes with whichever side completes first and cancels the other.
        // "holder" keeps the gate all the while, so the timer wins and the acquisition is
        // abandoned. The 50 ms must leave time for both waiters to be seen in the count together.
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        if (dictation) {
            co_await (gate_.acquire_for_dictation(app_, 1h) ||
                      timer.async_wait(asio::use_awaitable));
        } else {
            co_await (gate_.acquire_final() || timer.async_wait(asio::use_awaitable));
        }
    };
    // The coroutine reaches `this` through the lambda object, so `abandoned` has to stay alive
    // until both futures are done.
    auto first = asio::co_spawn(runtime_.executor(), abandoned(false), asio::use_future);
    auto second = asio::co_spawn(runtime_.executor(), abandoned(true), asio::use_future);
    ASSERT_TRUE(waiting(2));
    // A live chunk arriving now must wait for those two...
    start_yielding("live chunk", WaitReason::Meeting);
    async_test::await_future(first);
    async_test::await_future(second);
    EXPECT_EQ(gate_.waiting_final_passes(), 0u);
    // ...and, once they are gone, takes the gate after its holder, instead of
    // waiting for a final pass that never comes.
    release("holder");
    // If an abandoned pass were still counted, the live chunk would go on yielding to it and this
    // wait would run into its bound.
    ASSERT_TRUE(eventually([&] { return holds("live chunk"); }, async_test::kHangBound));
    EXPECT_EQ(order(), (std::vector<std::string>{"holder", "live chunk"}));
}

}  // namespace
