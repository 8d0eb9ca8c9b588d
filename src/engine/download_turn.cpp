#include "engine/download_turn.h"

#include <map>
#include <mutex>

namespace engine::download {

namespace {

// The lock of every partial file a download holds or waits for.
std::shared_ptr<core::AsyncMutex> lock_of(const std::filesystem::path& partial_file) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::weak_ptr<core::AsyncMutex>> locks;
    std::lock_guard guard(mutex);
    std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks[partial_file];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<core::AsyncMutex>();
        slot = lock;
    }
    return lock;
}

}  // namespace

asio::awaitable<DownloadTurn> wait_for_turn(const std::filesystem::path& partial_file) {
    auto mutex = lock_of(partial_file);
    core::AsyncMutex::Guard guard = co_await mutex->lock();
    co_return DownloadTurn(std::move(mutex), std::move(guard));
}

}  // namespace engine::download
