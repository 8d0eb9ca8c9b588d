// Runs a command's coroutine on a runtime from a test's own thread.
#pragma once

#include "core/dispatch.h"
#include "core/runtime.h"

#include <asio/awaitable.hpp>

#include <future>

namespace testing_support {

// Spawns `task` on `runtime` and waits for its result.
inline core::CommandResult run_command(core::Runtime& runtime,
                                       asio::awaitable<core::CommandResult> task) {
    std::promise<core::CommandResult> answer;
    auto answered = answer.get_future();
    runtime.spawn([](asio::awaitable<core::CommandResult> task,
                     std::promise<core::CommandResult>& answer) -> asio::awaitable<void> {
        answer.set_value(co_await std::move(task));
    }(std::move(task), answer));
    return answered.get();
}

}  // namespace testing_support
