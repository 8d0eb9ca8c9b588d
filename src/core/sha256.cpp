/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call or over a context fed in pieces;
 * both routes share one hexadecimal encoder. A context that could not be set up is held as null,
 * so construction reports nothing and the failure surfaces at the next update or finish. Finishing
 * frees the context, after which both calls return an error.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <array>

namespace core {

namespace {

std::string hex_text(const unsigned char* digest, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0x3a becomes '3', then 'a'.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

}  // namespace

Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        return AppError("SHA-256 computation failed");
    }
    return hex_text(digest.data(), length);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

Result<void> Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!context_ || EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1)
        return AppError("SHA-256 computation failed");
    return Ok{};
}

Result<std::string> Sha256::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    bool finished = context_ && EVP_DigestFinal_ex(context_, digest.data(), &length) == 1;
    // Freed whether or not finishing worked; the null stops the destructor from freeing it again.
    EVP_MD_CTX_free(context_);
    context_ = nullptr;
    if (!finished)
        return AppError("SHA-256 computation failed");
    return hex_text(digest.data(), length);
}

}  // namespace core
