// The asynchronous runtime: one io_context run by a small pool of worker
// threads, plus the blocking pool for work that may block (child-process
// waits, hashing, file conversion, WAV reading).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace core {

class Runtime {
  public:
    Runtime(unsigned worker_threads, unsigned blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // True once the application's quit has begun (begin_stopping) or
    // shutdown() has: long blocking work (a download) checks it and gives up,
    // so that the blocking pool can be joined.
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    // The quit has begun: from now on stopping() is true, while the runtime
    // still runs its tasks (they can still say how they ended).
    void begin_stopping() { stopping_.store(true, std::memory_order_release); }

    // Starts a task that nobody awaits. An exception escaping it is a panic.
    void spawn(asio::awaitable<void> task);

    // Runs `work` on the blocking pool and resumes the caller on the runtime
    // with its result. An exception thrown by `work` is rethrown in the caller.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F>> run_blocking(F work);

    // Stops the workers after the tasks that are ready have run; joins them.
    // Tasks still waiting (for a timer, a socket, a permit) are then destroyed
    // here, while what they refer to still exists, and not later with the
    // runtime.
    void shutdown();

  private:
    // An execution context whose pending work can be destroyed before the
    // context itself goes.
    template <typename Context>
    struct Drainable : Context {
        using Context::Context;
        using Context::shutdown;
    };

    std::atomic<bool> stopping_{false};
    Drainable<asio::io_context> io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_guard_;
    Drainable<asio::thread_pool> blocking_;
    std::vector<std::thread> workers_;
};

namespace detail {
template <typename R>
struct BlockingOutcome {
    std::optional<R> value;
    std::exception_ptr error;
};
template <>
struct BlockingOutcome<void> {
    std::exception_ptr error;
};
}  // namespace detail

template <typename F>
asio::awaitable<std::invoke_result_t<F>> Runtime::run_blocking(F work) {
    using R = std::invoke_result_t<F>;
    auto resume_on = co_await asio::this_coro::executor;
    // The initiation is a named local: g++ 12 mishandles lambdas created
    // inside a co_await expression (it copies them bytewise and destroys both).
    auto initiation = [this, resume_on](auto handler, F job) mutable {
        asio::post(blocking_, [handler = std::move(handler), job = std::move(job),
                               resume_on]() mutable {
            detail::BlockingOutcome<R> out;
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                } else {
                    out.value.emplace(job());
                }
            } catch (...) {
                out.error = std::current_exception();
            }
            asio::post(resume_on, [handler = std::move(handler), out = std::move(out)]() mutable {
                std::move(handler)(std::move(out));
            });
        });
    };
    auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                 void(detail::BlockingOutcome<R>)>(
        std::move(initiation), asio::use_awaitable, std::move(work));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

}  // namespace core
