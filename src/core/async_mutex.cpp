/*
 * Wraps the semaphore's permit in a Guard, so the lock lasts as long as the permit is held.
 */
#include "core/async_mutex.h"

namespace core {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_return Guard(co_await semaphore_.acquire());
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    if (auto permit = semaphore_.try_acquire())
        return Guard(std::move(*permit));
    return std::nullopt;
}

}  // namespace core
