// Shutting the runtime down: tasks still waiting are unwound by the shutdown,
// while what they refer to still exists, and not later when the runtime goes.
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Marks, when the task frame holding it is destroyed, that it went.
struct UnwoundMark {
    std::shared_ptr<std::atomic<bool>> gone;
    ~UnwoundMark() {
        if (gone)
            *gone = true;
    }
};

TEST(Runtime, ShutdownUnwindsTheTasksStillWaiting) {
    struct Case {
        const char* what;
        // Starts a task that will still be waiting at shutdown; returns once
        // it waits.
        void (*start)(core::Runtime&, std::shared_ptr<std::atomic<bool>>);
    };
    const Case cases[] = {
        {"a timer that never fires",
         [](core::Runtime& runtime, std::shared_ptr<std::atomic<bool>> gone) {
             std::promise<void> waiting;
             auto task = [](std::shared_ptr<std::atomic<bool>> gone,
                            std::promise<void>& waiting) -> asio::awaitable<void> {
                 UnwoundMark mark{std::move(gone)};
                 asio::steady_timer never(co_await asio::this_coro::executor, 24h);
                 waiting.set_value();
                 co_await never.async_wait(asio::use_awaitable);
             };
             auto started = waiting.get_future();
             runtime.spawn(task(std::move(gone), waiting));
             started.wait();
         }},
        {"blocking work queued behind a busy pool",
         [](core::Runtime& runtime, std::shared_ptr<std::atomic<bool>> gone) {
             std::promise<void> busy;
             auto started = busy.get_future();
             asio::post(runtime.blocking_pool(), [&busy] {
                 busy.set_value();
                 std::this_thread::sleep_for(300ms);
             });
             started.wait();
             std::promise<void> queued;
             auto task = [](core::Runtime& runtime, std::shared_ptr<std::atomic<bool>> gone,
                            std::promise<void>& queued) -> asio::awaitable<void> {
                 UnwoundMark mark{std::move(gone)};
                 auto job = [] {};
                 queued.set_value();
                 co_await runtime.run_blocking(std::move(job));
             };
             auto in_queue = queued.get_future();
             runtime.spawn(task(runtime, std::move(gone), queued));
             in_queue.wait();
             std::this_thread::sleep_for(20ms);  // the job reaches the pool's queue
         }},
    };
    for (const Case& c : cases) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        core::Runtime runtime(2, 1);
        c.start(runtime, gone);
        runtime.shutdown();
        EXPECT_TRUE(*gone) << c.what;
    }
}

}  // namespace
