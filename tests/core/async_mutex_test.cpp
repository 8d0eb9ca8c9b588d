/*
 * Sets many coroutines against one AsyncMutex and checks the order they are served in, that one at
 * a time holds it, and that a cancelled waiter leaves the queue. Tasks report to a HolderLog when
 * they take and give up the lock, and yield in between so that a second holder would have the
 * chance to show. The coroutine tests end with a try_lock that must succeed, which proves that
 * neither a guard nor a waiter kept the lock.
 */
#include "core/async_mutex.h"

#include "async_test_support.h"
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <numeric>
#include <random>

namespace {

using namespace std::chrono_literals;
using async_test::await_future;
using async_test::HolderLog;
using core::AsyncMutex;

class AsyncMutexTest : public ::testing::Test {
  protected:
    core::Runtime runtime{4, 1};
    // Taken from the runtime, so it has to be declared after it.
    asio::any_io_executor executor = runtime.executor();
};

TEST_F(AsyncMutexTest, LockersAreServedInTheOrderTheyBeganToWait) {
    constexpr int kLockers = 300;
    AsyncMutex mutex;
    // Held before any task starts, so the first lockers have to queue.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);

    // Tasks started one after another on one strand begin to wait in that
    // order: each runs until it is suspended in lock() before the next starts.
    auto strand = asio::make_strand(executor);
    HolderLog log;
    std::atomic<int> resumed_elsewhere{0};
    std::vector<std::future<void>> done;
    for (int who = 0; who < kLockers; ++who) {
        // The number is captured by value because the loop moves on before the task runs. The
        // references stay valid because the test waits for every future before it returns.
        done.push_back(asio::co_spawn(
            strand,
            [&, who]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                // A waiter has to resume on its own strand, not on the thread that called
                // unlock().
                if (!strand.running_in_this_thread())
                    ++resumed_elsewhere;
                log.enter(who);
                co_await async_test::yield();
                log.leave();
            },
            asio::use_future));
    }
    // Nothing waits until all 300 tasks have queued; those that start later still call lock() in
    // order, so the expected order holds.
    held->unlock();
    for (auto& d : done)
        await_future(d);

    std::vector<int> expected(kLockers);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(log.order(), expected);
    EXPECT_EQ(log.most_at_once(), 1);
    EXPECT_EQ(resumed_elsewhere.load(), 0);
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(AsyncMutexTest, ManyContendingTasksNeverHoldItTogether) {
    // Each round a task locks plainly, tries without waiting, or gives up when
    // a short timer beats the lock; none of it may let two in or lose the lock.
    constexpr int kTasks = 400;
    constexpr int kRounds = 10;
    AsyncMutex mutex;
    HolderLog log;
    std::atomic<int> turns{0};
    std::atomic<int> gave_up{0};
    std::vector<std::future<void>> done;
    for (int who = 0; who < kTasks; ++who) {
        // Each task on its own strand, as the runtime's tasks are independent.
        done.push_back(asio::co_spawn(
            asio::make_strand(executor),
            [&, who]() -> asio::awaitable<void> {
                using namespace asio::experimental::awaitable_operators;
                // Seeding with the task's number gives each task its own repeatable choices; only
                // the timing varies between runs.
                std::mt19937 random(who);
                for (int round = 0; round < kRounds; ++round) {
                    // Starts without the lock and is destroyed at the end of each round, which
                    // releases whatever the round obtained.
                    AsyncMutex::Guard guard;
                    switch (random() % 3) {
                        case 0:
                            guard = co_await mutex.lock();
                            break;
                        case 1:
                            if (auto got = mutex.try_lock())
                                guard = std::move(*got);
                            break;
                        case 2: {
                            asio::steady_timer timer(co_await asio::this_coro::executor,
                                                     std::chrono::microseconds(random() % 300));
                            // The operator cancels the loser and waits for it to finish. Index 0
                            // means that lock() came first, and the variant then holds its guard.
                            auto first =
                                co_await (mutex.lock() || timer.async_wait(asio::use_awaitable));
                            if (first.index() == 0)
                                guard = std::move(std::get<0>(first));
                            break;
                        }
                    }
                    if (!guard) {
                        ++gave_up;
                        continue;
                    }
                    log.enter(who);
                    ++turns;
                    co_await async_test::yield();
                    // Must come before the guard is destroyed, or the next holder could enter
                    // while this one is still counted.
                    log.leave();
                }
            },
            asio::use_future));
    }
    for (auto& d : done)
        await_future(d);

    EXPECT_EQ(log.most_at_once(), 1);
    // Every round ends either as a turn or as given up, 400 * 10 = 4000 in all.
    EXPECT_EQ(turns + gave_up, kTasks * kRounds);
    EXPECT_GT(turns.load(), 0);
    EXPECT_TRUE(mutex.try_lock()) << "the lock was leaked";
}

TEST_F(AsyncMutexTest, CancelledLockerNeverTakesTheLock) {
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    int winner = async_test::run(executor, [&]() -> asio::awaitable<int> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
        auto first = co_await (mutex.lock() || timer.async_wait(asio::use_awaitable));
        co_return static_cast<int>(first.index());
    });
    // The lock is held throughout, so only the timer, at index 1, can finish first.
    EXPECT_EQ(winner, 1);
    EXPECT_FALSE(mutex.try_lock());
    // If the cancelled waiter were still queued, this would hand the lock to it and the try below
    // would fail.
    held->unlock();
    EXPECT_TRUE(mutex.try_lock()) << "the cancelled locker kept its place";
}

TEST(AsyncMutexGuard, UnlocksOnceWhetherEarlyOrAfterAMove) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(mutex.try_lock());

    AsyncMutex::Guard moved = std::move(*first);
    // Destroys the moved-from guard, which no longer owns the lock and must not release it.
    first.reset();
    EXPECT_TRUE(moved.owns_lock());
    EXPECT_FALSE(mutex.try_lock()) << "a moved-from guard unlocked";

    moved.unlock();
    EXPECT_FALSE(moved.owns_lock());
    auto second = mutex.try_lock();
    ASSERT_TRUE(second);
    // The lock now belongs to second, so neither another unlock() nor assigning over the spent
    // guard may release it.
    moved.unlock();
    moved = AsyncMutex::Guard();
    EXPECT_FALSE(mutex.try_lock()) << "an unlocked guard unlocked again";
}

}  // namespace
