// Minisign signatures of release installers, checked with libsodium: the
// signature's key id must be the public key's; an "ED" signature is Ed25519
// over the BLAKE2b-512 hash of the file, a legacy "Ed" one over the file
// itself; the global signature covers the signature and the trusted comment.
#pragma once

#include "core/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// Why a signature was refused; queryable in an error chain.
struct SignatureError {
    std::string text;
    std::string to_string() const { return text; }
};

// The key from the base64 text of a minisign public-key file (its comment
// line, then the key line). An undecodable key is a SignatureError.
core::Result<PublicKey> parse_public_key(std::string_view file_base64);

// Checks the contents of `file` against the text of a .minisig file, reading
// it in chunks (a legacy signature, over the data itself, reads it whole).
// Every refusal is a SignatureError; the trusted comment is given back on
// success.
core::Result<std::string> verify(const PublicKey& key, const std::filesystem::path& file,
                                 std::string_view signature_file);

}  // namespace minisign
