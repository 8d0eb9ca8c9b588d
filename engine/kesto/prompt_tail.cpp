/*
 * Cuts a prompt into pieces and collects its last tokens. prompt_pieces scans the whole text once,
 * then last_prompt_tokens calls the tokeniser on the pieces from the back until the limit is
 * reached.
 */
#include "prompt_tail.h"

namespace kesto {

namespace {

// White space as whisper's word pattern sees it ("\s" in the C locale).
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// UTF-8 bytes of the form 10xxxxxx, which never start a character.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::vector<std::string_view> prompt_pieces(std::string_view prompt) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t word_bytes = 0;  // of the word the current piece ends in
    auto cut = [&](std::size_t at) {
        pieces.push_back(prompt.substr(start, at - start));
        start = at;
    };
    for (std::size_t at = 0; at < prompt.size(); ++at) {
        char c = prompt[at];
        if (is_space(c)) {
            // Only the first blank of a run cuts: "ab  cd" becomes "ab" and "  cd". Testing at >
            // start first avoids reading before the prompt.
            if (at > start && !is_space(prompt[at - 1]))
                cut(at);
            word_bytes = 0;
            continue;
        }
        // The cut waits for the start of a character, so 63 ASCII letters followed by a two-byte
        // one are cut after 65 bytes.
        if (word_bytes >= kLongestPromptWord && !is_continuation(c)) {
            cut(at);
            word_bytes = 0;
        }
        ++word_bytes;
    }
    if (start < prompt.size())
        cut(prompt.size());
    return pieces;
}

std::vector<int> last_prompt_tokens(std::string_view prompt, std::size_t limit,
                                    const TokeniseText& tokenise) {
    std::vector<std::string_view> pieces = prompt_pieces(prompt);
    std::vector<int> tokens;
    for (auto piece = pieces.rbegin(); piece != pieces.rend() && tokens.size() < limit; ++piece) {
        std::vector<int> more = tokenise(std::string(*piece));
        tokens.insert(tokens.begin(), more.begin(), more.end());
    }
    // The last piece tokenised may overshoot: with limit 4, 3 tokens and then 2 more make 5, and
    // the frontmost is dropped.
    if (tokens.size() > limit)
        tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(limit));
    return tokens;
}

}  // namespace kesto
