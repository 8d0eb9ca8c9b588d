/*
 * Checks that work posted from several threads runs on the thread that turns the GLib main loop,
 * in each poster's order and never inside post(). The closures write to plain variables without a
 * lock, which relies on their all running on that one thread.
 */
#include "platform/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Never blocks: it returns once the default context has nothing ready.
void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(MainQueue, RunsWorkOnTheLoopThreadInPostingOrderNeverInline) {
    platform::MainQueue queue;
    std::vector<std::pair<int, int>> ran;  // (poster, sequence)
    std::thread::id loop_thread = std::this_thread::get_id();
    bool all_on_loop = true;

    queue.post([&] { ran.emplace_back(-1, 0); });
    EXPECT_TRUE(ran.empty());  // not run inside post()

    std::vector<std::thread> posters;
    for (int poster = 0; poster < 4; ++poster) {
        posters.emplace_back([&, poster] {
            for (int i = 0; i < 500; ++i) {
                queue.post([&, poster, i] {
                    all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
                    ran.emplace_back(poster, i);
                });
            }
        });
    }
    for (auto& t : posters)
        t.join();
    run_pending();

    // One post from this thread and 4 * 500 from the posters.
    ASSERT_EQ(ran.size(), 2001u);
    EXPECT_EQ(ran.front(), std::make_pair(-1, 0));
    EXPECT_TRUE(all_on_loop);
    // Posters may interleave, so each has its own next expected number; entry 0 is skipped because
    // its poster, -1, is no index.
    std::vector<int> next(4, 0);
    for (std::size_t k = 1; k < ran.size(); ++k) {
        auto [poster, i] = ran[k];
        EXPECT_EQ(i, next[poster]) << "out of order for poster " << poster;
        next[poster] = i + 1;
    }
}

TEST(MainQueue, WorkPostedWhileDrainingRunsAfterTheCurrentBatch) {
    platform::MainQueue queue;
    std::vector<int> ran;
    queue.post([&] {
        ran.push_back(1);
        queue.post([&] { ran.push_back(3); });
    });
    queue.post([&] { ran.push_back(2); });
    run_pending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
