/*
 * Reads minisign public keys and signature files and decides whether an installer matches them.
 * parse_public_key yields the key that verify needs; verify decodes the signature file through
 * read_signature, obtains the message (a hash or the raw data) and passes both to check. Refused
 * signatures and keys become a SignatureError, while an unreadable file or a failed libsodium
 * start is a plain error.
 */
#include "desktop/minisign.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace minisign {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

core::AppError refused(std::string text) {
    return core::AppError::typed(SignatureError{std::move(text)});
}

std::optional<std::string> from_base64(std::string_view text) {
    // Decoded data is shorter than its base64 text, so a buffer of the text's size is enough; it
    // is cut to the real length afterwards.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    // No characters are ignored and no end pointer is passed, so a stray space or trailing text
    // makes the decoding fail instead of being skipped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a small text file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. A final line end adds no
    // empty line: "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ensure_sodium() {
    // The static runs sodium_init once, even with several threads; it returns 1 when the library
    // was already initialised, hence the test for 0 or more.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

core::Result<PublicKey> parse_public_key(std::string_view file_base64) {
    // There are two layers of base64: the whole key file is encoded once, and its second line is
    // encoded again inside it.
    auto file = from_base64(file_base64);
    if (!file)
        return refused("the update public key is not base64 text");
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return refused("the update public key is not a minisign public key");
    auto raw = from_base64(lines[1]);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which is where the copy offsets
    // 2 and 10 below come from.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return refused("the update public key is not a minisign Ed25519 key");
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

namespace {

// A .minisig file as read: the signature made with the key (after the
// algorithm and key id), the global signature and the trusted comment.
struct Signature {
    bool prehashed = true;
    std::string signature;
    std::string global;
    std::string trusted;
};

core::Result<Signature> read_signature(const PublicKey& key, std::string_view signature_file) {
    if (!ensure_sodium())
        return core::AppError("libsodium could not be initialised");
    auto lines = lines_of(signature_file);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrustedPrefix))
        return refused("the signature is not a minisign signature");
    auto signature = from_base64(lines[1]);
    // The 74 bytes are 2 of algorithm, 8 of key id and 64 of Ed25519 signature.
    if (!signature || signature->size() != 74)
        return refused("the signature could not be decoded");
    auto global = from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return refused("the signature's global signature could not be decoded");

    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed")
        return refused("the signature uses an unknown algorithm");
    // Compares the key ids in bytes 2 to 9, so a signature from another key gets its own message
    // before the installer is read.
    if (signature->compare(2, 8, reinterpret_cast<const char*>(key.key_id.data()), 8) != 0)
        return refused("the signature was made with another key");
    return Signature{algorithm == "ED", signature->substr(10), std::move(*global),
                     std::string(lines[2].substr(kTrustedPrefix.size()))};
}

// Checks the signature of the message (the data, or its hash when
// prehashed), then the global signature over it and the trusted comment.
core::Result<std::string> check(const PublicKey& key, const Signature& signature,
                                std::string_view message) {
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.signature.data());
    if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.key.data()) != 0)
        return refused("the signature does not match the installer");
    // The global signature covers the 64 signature bytes, without algorithm and key id, followed
    // directly by the comment text without its prefix.
    std::string covered = signature.signature + signature.trusted;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.global.data()),
                                    reinterpret_cast<const unsigned char*>(covered.data()),
                                    covered.size(), key.key.data()) != 0)
        return refused("the signature's trusted comment was changed");
    // Returned only after both signatures matched, so the caller gets a comment that the key's
    // holder signed.
    return signature.trusted;
}

}  // namespace

core::Result<std::string> verify(const PublicKey& key, const std::filesystem::path& file,
                                 std::string_view signature_file) {
    auto signature = ORVEL_TRY(read_signature(key, signature_file));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return core::AppError("cannot read " + file.string());
    if (!signature.prehashed) {
        std::string data((std::istreambuf_iterator<char>(in)), {});
        return check(key, signature, data);
    }
    crypto_generichash_state state;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The output length is part of BLAKE2b's parameters, so init and final must both use the full
    // 64 bytes; a shorter hash would not be a prefix of this one.
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short and fails the stream, but its bytes still count:
        // 100,000 bytes arrive as 65,536 and then 34,464, and gcount gives the right size each
        // time.
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // Only bad() signals a read error here; the end of the file sets the fail bit too, so testing
    // that would reject every file.
    if (in.bad())
        return core::AppError("cannot read " + file.string());
    crypto_generichash_final(&state, hash, sizeof hash);
    return check(key, signature, std::string_view(reinterpret_cast<char*>(hash), sizeof hash));
}

}  // namespace minisign
