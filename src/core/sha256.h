// SHA-256 digests as text.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace core {

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes);

// A SHA-256 digest of data fed piece by piece.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Result<void> update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed, as 64 lowercase hexadecimal digits. The
    // digest is finished: nothing more can be fed.
    Result<std::string> finish_hex();

  private:
    evp_md_ctx_st* context_;
};

}  // namespace core
