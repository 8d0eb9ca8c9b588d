/*
 * Checks a mutex that owns its value and becomes poisoned when a holder is left by an exception.
 * Guards from lock and try_lock give access to the value and report the poisoned state, which
 * marks the value as suspect but blocks nobody.
 */
#include "core/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using core::PoisonMutex;

TEST(PoisonMutex, HoldersShareTheValueAcrossThreads) {
    PoisonMutex<long> counter(0);
    std::vector<std::thread> threads;
    // Eight threads add 10000 each, so the total is 80000 unless an update is lost.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                auto guard = counter.lock();
                *guard += 1;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    auto guard = counter.lock();
    EXPECT_EQ(*guard, 80000);
    EXPECT_FALSE(guard.poisoned());
    EXPECT_FALSE(counter.poisoned());
}

TEST(PoisonMutex, HolderFailingInsidePoisonsItForGood) {
    PoisonMutex<std::string> text("before");
    // The guard is destroyed while the exception unwinds the block, and that is what poisons the
    // mutex.
    EXPECT_THROW(
        {
            auto guard = text.lock();
            *guard = "half written";
            throw std::runtime_error("failed while holding");
        },
        std::runtime_error);

    EXPECT_TRUE(text.poisoned());
    {
        // A broken lock still locks and still gives what the failed holder left.
        auto guard = text.lock();
        EXPECT_TRUE(guard.poisoned());
        EXPECT_EQ(*guard, "half written");
        *guard = "repaired";
    }
    auto guard = text.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->poisoned()) << "a clean release does not heal the lock";
    EXPECT_EQ(**guard, "repaired");
}

TEST(PoisonMutex, LockTakenAndReleasedDuringUnwindingDoesNotPoison) {
    PoisonMutex<int> value(0);
    struct TouchesOnDestruction {
        PoisonMutex<int>& value;
        // Runs during unwinding, but the lock is both taken and released there. An exception
        // already in flight when the lock was taken must not count as the holder's failure.
        ~TouchesOnDestruction() { *value.lock() += 1; }
    };
    EXPECT_THROW(
        {
            TouchesOnDestruction touch{value};
            throw std::runtime_error("unrelated failure");
        },
        std::runtime_error);
    EXPECT_FALSE(value.poisoned());
    EXPECT_EQ(*value.lock(), 1);
}

TEST(PoisonMutex, TryLockDoesNotWaitForAHolder) {
    PoisonMutex<int> value(5);
    {
        auto held = value.lock();
        // Starts as true, so the check fails unless the thread really was refused.
        bool other_got_it = true;
        std::thread([&] { other_got_it = value.try_lock().has_value(); }).join();
        EXPECT_FALSE(other_got_it);
    }
    auto guard = value.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, 5);
}

}  // namespace
