// The prompt cut into pieces that tokenise as the whole would, and only the
// pieces at its end tokenised.
#include "prompt_tail.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kesto {
namespace {

// Glues the pieces back together in order, so comparing the result with the prompt shows that no
// byte was lost, repeated or moved by the cutting.
std::string joined(const std::vector<std::string_view>& pieces) {
    return std::accumulate(
        pieces.begin(), pieces.end(), std::string(),
        [](std::string all, std::string_view piece) { return all.append(piece); });
}

TEST(PromptPieces, CutWhereWhiteSpaceBeginsAndInsideLongWordsOnly) {
    // 150 bytes make pieces of 64, 64 and 22. The space that opens a piece does not count towards
    // the 64, so a space and 70 letters give 65 bytes and then 6.
    const std::string long_word(150, 'x');
    // "é" is two bytes: a cut at the 64th byte would split one.
    const std::string accented = std::string(63, 'a') + "\xC3\xA9" + "bc";
    struct Case {
        std::string prompt;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"Orvel", {"Orvel"}},
        {"Kesto, Orvel,  whisper.cpp ", {"Kesto,", " Orvel,", "  whisper.cpp", " "}},
        {"  leading\tand\n\nlines", {"  leading", "\tand", "\n\nlines"}},
        {long_word + " end",
         {long_word.substr(0, 64), long_word.substr(64, 64), long_word.substr(128), " end"}},
        {" " + long_word.substr(0, 70), {" " + long_word.substr(0, 64), long_word.substr(0, 6)}},
        {accented, {accented.substr(0, 65), "bc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        auto pieces = prompt_pieces(c.prompt);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces);
        EXPECT_EQ(joined(pieces), c.prompt);
    }
}

TEST(PromptTail, OnlyTheLastPiecesAreTokenisedAndTheLastTokensKept) {
    // One token per byte.
    std::vector<std::string> asked;
    // Records each piece it is asked for, so the test can check which parts of the prompt were
    // tokenised and in what order.
    auto by_bytes = [&](const std::string& piece) {
        asked.push_back(piece);
        return std::vector<int>(piece.begin(), piece.end());
    };
    std::string prompt(16 * 1024, 'q');
    prompt += " one two";
    // Works from the end: " two" and " one" give 8 tokens, short of 10, so one more piece of 64 is
    // read. Of those 72 tokens the last 10 stay, in prompt order.
    auto tokens = last_prompt_tokens(prompt, 10, by_bytes);
    EXPECT_EQ(std::string(tokens.begin(), tokens.end()), "qq one two");
    EXPECT_EQ(asked, (std::vector<std::string>{" two", " one", std::string(64, 'q')}));

    asked.clear();
    // Three tokens are fewer than the limit of 10, so the whole prompt comes back.
    tokens = last_prompt_tokens("a b", 10, by_bytes);
    EXPECT_EQ(std::string(tokens.begin(), tokens.end()), "a b");
    EXPECT_TRUE(last_prompt_tokens("", 10, by_bytes).empty());
}

}  // namespace
}  // namespace kesto
