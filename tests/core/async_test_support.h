// Helpers for tests of the asynchronous primitives on a real multi-threaded
// runtime. Every wait of the test thread is bounded: reaching the bound means
// a hang, and the test program aborts with a message instead of hanging.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

namespace async_test {

inline constexpr auto kHangBound = std::chrono::seconds(240);

[[noreturn]] inline void hang(const char* what) {
    std::fprintf(stderr, "HANG: %s did not finish within the bound\n", what);
    std::abort();
}

template <typename T>
T await_future(std::future<T>& future, const char* what = "a task") {
    if (future.wait_for(kHangBound) != std::future_status::ready)
        hang(what);
    return future.get();
}

// Runs the task (an awaitable, or a function object that makes one and is
// kept alive while it runs) on the executor and waits for its result here.
template <typename Task>
auto run(const asio::any_io_executor& executor, Task task) {
    auto future = asio::co_spawn(executor, std::move(task), asio::use_future);
    return await_future(future);
}

// Lets the test thread wait until a number of events have happened.
class Countdown {
  public:
    explicit Countdown(int count) : count_(count) {}
    void count_down() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0)
            reached_.notify_all();
    }
    void wait(const char* what = "a countdown") {
        std::unique_lock lock(mutex_);
        if (!reached_.wait_for(lock, kHangBound, [&] { return count_ <= 0; }))
            hang(what);
    }

  private:
    std::mutex mutex_;
    std::condition_variable reached_;
    int count_;
};

// Resumes the calling coroutine later through its executor, so that a holder
// is really suspended (and often moved to another worker) inside its turn.
inline asio::awaitable<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Who held a lock or permit, in order, and whether two ever held it at once.
class HolderLog {
  public:
    void enter(int who) {
        int now = ++holders_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
        std::lock_guard lock(mutex_);
        order_.push_back(who);
    }
    void leave() { --holders_; }

    int most_at_once() const { return most_.load(); }
    std::vector<int> order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }
    bool held_by(int who) const {
        std::lock_guard lock(mutex_);
        return std::find(order_.begin(), order_.end(), who) != order_.end();
    }

  private:
    std::atomic<int> holders_{0};
    std::atomic<int> most_{0};
    mutable std::mutex mutex_;
    std::vector<int> order_;
};

}  // namespace async_test
