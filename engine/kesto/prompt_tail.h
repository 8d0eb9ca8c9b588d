// The prompt's last tokens: whisper keeps at most half its text context of an
// initial prompt, the last ones, so only the end of a long prompt is
// tokenised. Whisper's tokeniser splits text into words and then matches
// each word's longest vocabulary entries, a cost that grows with the cube of
// a word's length; the prompt is therefore tokenised in pieces cut where a
// white-space run begins (which splits it exactly as whisper would) and
// words longer than kLongestPromptWord bytes are cut into parts of that size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kesto {

inline constexpr std::size_t kLongestPromptWord = 64;

// The prompt cut into pieces, in order: each ends before a white-space byte
// that follows a byte that is none, and holds at most kLongestPromptWord
// bytes of one word (cut between UTF-8 characters). Together they are the
// prompt.
std::vector<std::string_view> prompt_pieces(std::string_view prompt);

// Tokenises one piece.
using TokeniseText = std::function<std::vector<int>(const std::string& text)>;

// At most `limit` tokens: the last ones of the prompt's pieces, tokenised
// from the end until there are enough.
std::vector<int> last_prompt_tokens(std::string_view prompt, std::size_t limit,
                                    const TokeniseText& tokenise);

}  // namespace kesto
