// Downloads of one file take turns: a second download of the same partial
// file waits until the first has ended, so two never write it at once.
#pragma once

#include "core/async_mutex.h"
#include "core/error.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace engine::download {

// Held while a download writes its partial file.
class DownloadTurn {
  public:
    DownloadTurn(std::shared_ptr<core::AsyncMutex> mutex, core::AsyncMutex::Guard guard)
        : mutex_(std::move(mutex)), guard_(std::move(guard)) {}

  private:
    std::shared_ptr<core::AsyncMutex> mutex_;
    core::AsyncMutex::Guard guard_;  // released before the mutex goes
};

// Waits until no other download of `partial_file` runs in this process.
asio::awaitable<DownloadTurn> wait_for_turn(const std::filesystem::path& partial_file);

// Makes the folder of `final_file` and waits for the turn of its partial
// file. None when a download that ran meanwhile has put `final_file` in place.
asio::awaitable<core::Result<std::optional<DownloadTurn>>> wait_for_download_turn(
    const std::filesystem::path& final_file);

}  // namespace engine::download
