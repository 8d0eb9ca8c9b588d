#include "core/runtime.h"

#include "core/panic.h"
#include "core/thread_name.h"

#include <fmt/format.h>

namespace core {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : work_guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    for (unsigned i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this, i] {
            set_thread_name(fmt::format("runtime-{}", i));
            run_guarded([this] { io_.run(); });
        });
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
        if (error)
            report_panic_from(error);
    });
}

void Runtime::shutdown() {
    begin_stopping();
    work_guard_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
    workers_.clear();
    blocking_.stop();
    blocking_.join();
    // Work left in the blocking pool hands its waiting task back to the
    // runtime's queue as it goes, so the pool is drained first.
    blocking_.shutdown();
    io_.shutdown();
}

}  // namespace core
