/*
 * Reads the token vocabulary out of a ggml model file and uses it to estimate how many tokens a
 * prompt text takes. load_vocabulary walks the file strictly in order, since each part begins
 * where the one before it ended: magic, header fields, mel filters, then the tokens. count_tokens
 * splits a text into pieces by byte class and count_piece matches each piece against the loaded
 * set. Reading stops at the first short or implausible value, so no partly filled vocabulary is
 * returned.
 */
#include "engine/prompt_tokens.h"

#include "core/unicode.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace engine::prompt_tokens {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr std::int32_t kMaxVocabulary = 1'000'000;
constexpr std::uint32_t kMaxTokenBytes = 4096;
// n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
// n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype.
constexpr std::size_t kHeaderFields = 11;
// Counted from zero in the list above: n_text_ctx.
constexpr std::size_t kTextContextField = 5;

core::AppError end_of_file() {
    return core::AppError("unexpected end of file");
}

// Built byte by byte, so the result does not depend on the machine's byte order: 1, 2, 0, 0 gives
// 1 + 2 * 256 = 513.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_bytes(std::ifstream& in, void* out, std::size_t n) {
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    // A short read gives false, and whatever did arrive is already in the buffer. Asking for zero
    // bytes succeeds.
    return static_cast<std::size_t>(in.gcount()) == n;
}

core::Result<std::uint32_t> read_u32(std::ifstream& in, const char* message) {
    unsigned char bytes[4];
    if (!read_bytes(in, bytes, sizeof bytes))
        return end_of_file().context(message);
    return le32(bytes);
}

core::Result<std::int32_t> read_i32(std::ifstream& in, const char* message) {
    return static_cast<std::int32_t>(ORVEL_TRY(read_u32(in, message)));
}

enum class ByteClass { Space, Letter, Digit, Other };

ByteClass class_of(unsigned char b) {
    if (b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || b == 32)
        return ByteClass::Space;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))
        return ByteClass::Letter;
    if (b >= '0' && b <= '9')
        return ByteClass::Digit;
    // Bytes from 128 up land here too, so the bytes of a non-ASCII UTF-8 character stay together
    // in one run.
    return ByteClass::Other;
}

// The end of the run of bytes of `cls` from `from`.
std::size_t run_end(std::string_view text, std::size_t from, ByteClass cls) {
    while (from < text.size() && class_of(static_cast<unsigned char>(text[from])) == cls)
        ++from;
    return from;
}

// Takes the longest token that fits at each position and never goes back. With the tokens "a",
// "ab" and "c", the piece "abc" counts 2: "ab", then "c".
std::uint64_t count_piece(const PromptVocabulary& vocabulary, std::string_view piece) {
    std::uint64_t count = 0;
    std::size_t at = 0;
    while (at < piece.size()) {
        std::size_t longest = std::min(vocabulary.longest, piece.size() - at);
        std::size_t matched = 0;
        for (std::size_t length = longest; length >= 1; --length) {
            if (vocabulary.tokens.contains(piece.substr(at, length))) {
                matched = length;
                break;
            }
        }
        if (matched > 0) {
            ++count;
            at += matched;
        } else {
            // A byte that starts no known token is passed over without being counted, which also
            // keeps the loop moving.
            ++at;
        }
    }
    return count;
}

}  // namespace

core::Result<PromptVocabulary> load_vocabulary(const std::filesystem::path& model_file) {
    std::ifstream in(model_file, std::ios::binary);
    if (!in) {
        return core::AppError(std::strerror(errno))
            .context("cannot open model file " + core::unicode::path_text(model_file));
    }
    unsigned char magic[4];
    if (!read_bytes(in, magic, sizeof magic))
        return end_of_file().context("model file is too short for a header");
    if (le32(magic) != kGgmlMagic) {
        return core::AppError::format("not a ggml model (magic [{}, {}, {}, {}])", magic[0],
                                      magic[1], magic[2], magic[3]);
    }
    std::array<std::int32_t, kHeaderFields> header{};
    for (auto& field : header)
        field = ORVEL_TRY(read_i32(in, "model file ended mid-header"));
    std::int32_t text_context = header[kTextContextField];
    // Below 2 the halving at the end would give a window of 0.
    if (text_context < 2)
        return core::AppError::format("model reports an unusable n_text_ctx ({})", text_context);

    std::int32_t mel_count = ORVEL_TRY(read_i32(in, "model file ended mid-header"));
    std::int32_t mel_length = ORVEL_TRY(read_i32(in, "model file ended mid-header"));
    if (mel_count < 0 || mel_length < 0) {
        return core::AppError::format("model reports negative mel dimensions ({}x{})", mel_count,
                                      mel_length);
    }
    // Four bytes for each filter value: 80 by 201 gives 64320 bytes to skip.
    auto skip = static_cast<std::int64_t>(mel_count) * mel_length * 4;
    in.seekg(skip, std::ios::cur);
    // A seek beyond the end of a file can succeed; the read of the vocabulary size then reports
    // the short file.
    if (!in)
        return core::AppError("seek failed").context("cannot skip the mel filter bank");

    std::int32_t size = ORVEL_TRY(read_i32(in, "model file ended mid-header"));
    // Checked before the reserve, so a corrupt count cannot ask for a huge allocation.
    if (size < 1 || size > kMaxVocabulary) {
        return core::AppError::format("model reports an implausible vocabulary size ({})", size);
    }
    PromptVocabulary vocabulary;
    vocabulary.tokens.reserve(static_cast<std::size_t>(size));
    std::string token;
    for (std::int32_t i = 0; i < size; ++i) {
        std::uint32_t length = ORVEL_TRY(read_u32(in, "model file ended mid-vocabulary"));
        if (length > kMaxTokenBytes) {
            return core::AppError::format("model reports an implausible token length ({})", length);
        }
        token.resize(length);
        if (!read_bytes(in, token.data(), length))
            return end_of_file().context("vocabulary ended early");
        // Limits the lengths count_piece has to try at each position.
        vocabulary.longest = std::max<std::size_t>(vocabulary.longest, length);
        vocabulary.tokens.insert(token);
    }
    // Half of the text context is the prompt's share: 448 gives 224.
    vocabulary.window = static_cast<std::uint64_t>(text_context) / 2;
    return vocabulary;
}

std::uint64_t count_tokens(const PromptVocabulary& vocabulary, std::string_view text) {
    if (vocabulary.tokens.empty())
        return 0;
    std::uint64_t count = 0;
    std::size_t p = 0;
    while (p < text.size()) {
        ByteClass first = class_of(static_cast<unsigned char>(text[p]));
        std::size_t end;
        if (first != ByteClass::Space) {
            end = run_end(text, p, first);
        } else if (p + 1 < text.size() &&
                   class_of(static_cast<unsigned char>(text[p + 1])) != ByteClass::Space) {
            end = run_end(text, p + 1, class_of(static_cast<unsigned char>(text[p + 1])));
        } else {
            end = run_end(text, p, ByteClass::Space);
        }
        count += count_piece(vocabulary, text.substr(p, end - p));
        // Each branch ends at least one byte further on, so the loop always finishes.
        p = end;
    }
    return count;
}

}  // namespace engine::prompt_tokens
