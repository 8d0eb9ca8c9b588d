/*
 * Repeats a download attempt with doubling waits until it succeeds, fails fatally or runs out of
 * tries. The last error is carried from one round to the next, where it is both the sign that a
 * wait is due and the text of the warning.
 */
#include "engine/download_attempts.h"

#include "core/log.h"
#include "engine/duration_text.h"

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>

namespace engine::download {

namespace {

constexpr const char* kDownloadAttemptsLog = "halvorn::engine";
constexpr std::chrono::milliseconds kFirstWait{500};

}  // namespace

// `what` is a view read again after suspensions, so the caller must keep its text alive until the
// awaitable completes.
asio::awaitable<core::Result<void>> with_retries(std::string_view what, Attempt attempt) {
    std::optional<core::AppError> previous;
    for (int n = 1; n <= kAttempts; ++n) {
        if (previous) {
            // With n from 2 to 4 the waits are 1 s, 2 s and 4 s, seven seconds at most in all.
            auto wait = kFirstWait * (1 << (n - 1));
            LOG_WARN(kDownloadAttemptsLog, "{} attempt {}/{} (retrying in {}): {}", what, n,
                     kAttempts, duration_text(wait), previous->chain());
            asio::steady_timer pause(co_await asio::this_coro::executor, wait);
            co_await pause.async_wait(asio::use_awaitable);
        }
        auto outcome = co_await attempt();
        if (outcome)
            co_return core::Ok{};
        if (outcome.error().find<FatalDownloadError>())
            co_return std::move(outcome).error();
        previous = std::move(outcome).error();
    }
    // The answer carries the last cause: the log is not where a user looks.
    co_return core::AppError::format("{} failed after {} attempts: {}", what, kAttempts,
                                     previous->chain());
}

}  // namespace engine::download
