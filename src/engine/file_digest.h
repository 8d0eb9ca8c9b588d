// SHA-256 digests of byte ranges of files, for verifying downloads.
#pragma once

#include "core/error.h"
#include "core/runtime.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace engine {

// The SHA-256 of exactly `length` bytes of the file from `offset` on, as 64
// lowercase hexadecimal digits; "{path} ended early" when the file is
// shorter. Blocking: it reads 1 MiB at a time.
core::Result<std::string> sha256_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                            std::uint64_t length);

// sha256_file_range on the blocking pool; a failure of the blocking task
// itself becomes the error.
asio::awaitable<core::Result<std::string>> hash_file_range(core::Runtime& runtime,
                                                           std::filesystem::path path,
                                                           std::uint64_t offset,
                                                           std::uint64_t length);

}  // namespace engine
