// The attempts of one download: up to four, with growing waits between them,
// ended at once by an answer that no retry can cure.
#pragma once

#include "core/error.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace engine::download {

// An answer of the server that no retry can cure (a client-error status).
// Recognised by its type; displayed, it is its message alone.
struct FatalDownloadError {
    std::string message;
    std::string to_string() const { return message; }
};

inline constexpr int kAttempts = 4;

using Attempt = std::function<asio::awaitable<core::Result<void>>()>;

// Runs `attempt` until it succeeds, at most four times. Before attempt n
// (n >= 2) it logs at WARN "{what} attempt {n}/4 (retrying in {delay}):
// {previous error's chain}" and waits 500 ms × 2^(n−1). A FatalDownloadError
// ends the download at once, unchanged; after the fourth failure the error is
// "{what} failed after 4 attempts" over the last attempt's error.
asio::awaitable<core::Result<void>> with_retries(std::string_view what, Attempt attempt);

}  // namespace engine::download
