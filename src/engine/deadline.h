// A time limit on an asynchronous operation: the work is raced against a
// timer, and the work is cancelled (its coroutine unwound) when the timer
// wins. Used for engine requests, whose own transfers have no time-outs.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace engine {

// The work's result, or none when `limit` passed first. The work must not
// throw.
template <typename T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> work,
                                                std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    std::variant<T, std::monostate> outcome =
        co_await (std::move(work) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0)
        co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
}

}  // namespace engine
