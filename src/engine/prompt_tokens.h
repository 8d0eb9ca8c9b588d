// A model's prompt vocabulary, read from the header and vocabulary of its ggml
// file, and the application's own count of a text in the model's tokens.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace engine::prompt_tokens {

// Looks tokens up by string_view, without copying the bytes.
struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const noexcept {
        return std::hash<std::string_view>{}(bytes);
    }
};
using TokenSet = std::unordered_set<std::string, TokenHash, std::equal_to<>>;

// Immutable once read; shared by the loaded engine and the passes that use it.
struct PromptVocabulary {
    TokenSet tokens;           // raw bytes, not necessarily UTF-8
    std::size_t longest = 0;   // bytes of the longest token
    std::uint64_t window = 0;  // prompt tokens the model takes: n_text_ctx / 2
};

// Reads the model file up to the end of its vocabulary (the weights are not
// read).
core::Result<PromptVocabulary> load_vocabulary(const std::filesystem::path& model_file);

// Tokens of the text: the text is split into pieces of one byte class (a
// single space joins the word after it), and each piece is matched greedily,
// longest token first; bytes that start no token count nothing.
std::uint64_t count_tokens(const PromptVocabulary& vocabulary, std::string_view text);

}  // namespace engine::prompt_tokens
