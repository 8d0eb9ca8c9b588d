/*
 * Hands out one lock per partial file, so that downloads of the same file run one after another
 * within the process. A turn owns both the mutex and its guard, and the table of locks holds weak
 * references only, so an entry lapses once nobody holds or awaits it.
 */
#include "engine/download_turn.h"

#include "engine/partial_file.h"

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
    // Paths compare by their elements, not by the file they reach, so callers must spell the same
    // file alike to share a lock.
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
    // This shared pointer keeps the table's weak entry alive while waiting; without it a later
    // caller could get a fresh mutex.
    auto mutex = lock_of(partial_file);
    core::AsyncMutex::Guard guard = co_await mutex->lock();
    co_return DownloadTurn(std::move(mutex), std::move(guard));
}

asio::awaitable<core::Result<std::optional<DownloadTurn>>> wait_for_download_turn(
    const std::filesystem::path& final_file) {
    std::error_code error;
    std::filesystem::create_directories(final_file.parent_path(), error);
    if (error)
        co_return core::AppError::from(error);
    DownloadTurn turn = co_await wait_for_turn(partial_path(final_file));
    // Checked only once the turn is held, since an earlier download may have finished during the
    // wait.
    if (std::filesystem::exists(final_file, error))
        co_return std::optional<DownloadTurn>();
    co_return std::optional<DownloadTurn>(std::move(turn));
}

}  // namespace engine::download
