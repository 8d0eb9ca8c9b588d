/*
 * Checks a broadcast notifier whose waiters first register and then await their registration. The
 * tests drive coroutines on a multi-threaded runtime and cover a notification arriving before the
 * wait, during a race with the condition test, and after a wait timed out or was cancelled. They
 * rely on wait_for answering true when notified and false when its time runs out.
 */
#include "core/notifier.h"

#include "async_test_support.h"
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>

namespace {

using namespace std::chrono_literals;
using async_test::await_future;
using core::Notifier;

class NotifierTest : public ::testing::Test {
  protected:
    core::Runtime runtime{4, 1};
    // Initialised from runtime, so it has to stay declared after it.
    asio::any_io_executor executor = runtime.executor();
};

TEST_F(NotifierTest, NotificationBetweenRegisteringAndWaitingIsNotLost) {
    Notifier notifier;
    auto registration = notifier.register_interest();
    notifier.notify_all();
    async_test::run(executor, registration.wait());
    // It stays woken: later waits complete at once too.
    EXPECT_TRUE(async_test::run(executor, registration.wait_for(1h)));
}

TEST_F(NotifierTest, WakesEveryoneRegisteredAndNobodyWhoRegistersLater) {
    constexpr int kWaiters = 200;
    Notifier notifier;
    // Counted down by each coroutine once it has registered, so the notification below can't
    // overtake a registration.
    async_test::Countdown registered(kWaiters);
    std::atomic<int> resumed_elsewhere{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < kWaiters; ++i) {
        auto strand = asio::make_strand(executor);
        // The strand is local to one loop pass, so the coroutine keeps its own copy; the other
        // captures outlive the tasks because every future is awaited below.
        done.push_back(asio::co_spawn(
            strand,
            [&, strand]() -> asio::awaitable<void> {
                auto registration = notifier.register_interest();
                registered.count_down();
                co_await registration.wait();
                // A waiter has to resume on its own strand, not on the thread that called
                // notify_all.
                if (!strand.running_in_this_thread())
                    ++resumed_elsewhere;
            },
            asio::use_future));
    }
    registered.wait();
    // A registration dropped before the notification is gone from the notifier.
    { auto dropped = notifier.register_interest(); }

    notifier.notify_all();
    for (auto& d : done)
        await_future(d, "a registered waiter");
    EXPECT_EQ(resumed_elsewhere.load(), 0);

    auto late = notifier.register_interest();
    // The wait is expected to time out, so it is short. The next one reuses the same registration,
    // which shows that a timeout does not use it up.
    EXPECT_FALSE(async_test::run(executor, late.wait_for(20ms)))
        << "a registration made after the notification was woken by it";
    notifier.notify_all();
    EXPECT_TRUE(async_test::run(executor, late.wait_for(1h)));
}

TEST_F(NotifierTest, CancelledWaitKeepsTheRegistration) {
    Notifier notifier;
    auto registration = notifier.register_interest();
    int winner = async_test::run(executor, [&]() -> asio::awaitable<int> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        // The result holds the alternative that finished first: index 0 is the notification, index
        // 1 the timer. Nothing notifies yet, so the timer wins and the wait is cancelled.
        auto first = co_await (registration.wait() || timer.async_wait(asio::use_awaitable));
        co_return static_cast<int>(first.index());
    });
    EXPECT_EQ(winner, 1);

    notifier.notify_all();
    async_test::run(executor, registration.wait());
}

TEST_F(NotifierTest, RegisterTestWaitNeverMissesTheWakeUp) {
    // The pattern the callers use: register, test the condition, wait. The
    // condition is set and the notification sent from another worker at any
    // point of it; a lost wake-up leaves a task waiting for good.
    constexpr int kRounds = 1000;
    constexpr int kWaiters = 4;
    for (int round = 0; round < kRounds; ++round) {
        Notifier notifier;
        std::atomic<bool> ready{false};
        std::vector<std::future<void>> done;
        for (int i = 0; i < kWaiters; ++i) {
            done.push_back(asio::co_spawn(
                asio::make_strand(executor),
                [&]() -> asio::awaitable<void> {
                    for (;;) {
                        auto registration = notifier.register_interest();
                        // The test comes after registering: if ready is still false here, the
                        // later notify_all finds this registration. Testing first would leave a
                        // gap in which the wake-up is lost.
                        if (ready)
                            co_return;
                        co_await registration.wait();
                    }
                },
                asio::use_future));
        }
        auto notified = asio::post(executor, asio::use_future([&] {
                                       ready = true;
                                       notifier.notify_all();
                                   }));
        // The tasks refer to this round's locals, so all of them, the notifying one included, must
        // finish before the round ends.
        for (auto& d : done)
            await_future(d, "a waiter of the register-test-wait pattern");
        await_future(notified);
    }
}

}  // namespace
