// When the pages' garbage is collected: after a burst of events has gone
// quiet, during one that never stops, never for a few stray events.
#include "platform/page_garbage_timer.h"
#include "support/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using testing_support::run_loop_for;
using testing_support::run_loop_until;

constexpr platform::PageGarbageTimer::Timing kTiming{
    .burst_events = 5, .quiet_ms = 300, .longest_burst_ms = 1500};

// Sends `count` events to the timer, one every `gap`, serving the main loop.
void send_events(platform::PageGarbageTimer& timer, int count, std::chrono::milliseconds gap) {
    for (int i = 0; i < count; ++i) {
        timer.note_event();
        run_loop_for(gap);
    }
}

TEST(PageGarbageTimer, CollectsOnceABurstHasGoneQuiet) {
    int collections = 0;
    platform::PageGarbageTimer timer(kTiming, [&] { ++collections; });
    send_events(timer, 5, 10ms);
    EXPECT_TRUE(run_loop_until([&] { return collections == 1; }, 10s));
    run_loop_for(1s);
    EXPECT_EQ(collections, 1) << "one collection for one burst";
    // The next burst is counted from nothing.
    send_events(timer, 4, 10ms);
    run_loop_for(1s);
    EXPECT_EQ(collections, 1) << "four events are not a burst";
    send_events(timer, 1, 10ms);
    EXPECT_TRUE(run_loop_until([&] { return collections == 2; }, 10s));
}

TEST(PageGarbageTimer, AStreamThatNeverGoesQuietIsStillCollected) {
    int collections = 0;
    platform::PageGarbageTimer timer(kTiming, [&] { ++collections; });
    // Events every 50 ms for longer than the longest burst, never a quiet span.
    auto end = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < end && collections == 0)
        send_events(timer, 1, 50ms);
    EXPECT_GE(collections, 1);
}

TEST(PageGarbageTimer, NothingIsLeftScheduledOnceItIsGone) {
    int collections = 0;
    {
        platform::PageGarbageTimer timer(kTiming, [&] { ++collections; });
        send_events(timer, 5, 1ms);
    }
    run_loop_for(1s);
    EXPECT_EQ(collections, 0);
}

}  // namespace
