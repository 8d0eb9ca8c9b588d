// The prompt vocabulary read from a model file, token counts, and fitting a
// prompt to the model's window.
#include "engine/prompt_tokens.h"
#include "engine/prompt_window.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::prompt_tokens::PromptVocabulary;

// The parts of a ggml model file that the vocabulary reader looks at.
struct ModelFile {
    std::string magic = "lmgg";  // 0x67676d6c, little-endian
    // A context of 448 is expected to give a prompt window of 224, half of it.
    std::int32_t text_context = 448;
    std::int32_t mel_count = 2;
    std::int32_t mel_length = 3;
    // Only negative values are replaced by the real count, so a test can write 0 or any positive
    // count that disagrees with the tokens that follow.
    std::int32_t vocabulary_size = -1;  // -1: the number of tokens
    std::vector<std::string> tokens{"a", "b"};
    std::size_t cut_to = std::string::npos;  // keep only this many bytes

    // Layout: the magic, eleven 32-bit fields, the two mel dimensions, the mel data, the token
    // count, then each token behind its length. With the default values the tokens start at byte
    // 84, which the cut positions in the tests below rely on.
    std::string bytes() const {
        std::string out = magic;
        auto put = [&](std::int32_t v) {
            // Lowest byte first: 448 is 0x1C0 and becomes C0 01 00 00. The cast to unsigned turns
            // -1 into four FF bytes.
            for (int i = 0; i < 4; ++i)
                out += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
        };
        // The text context is the sixth field. The others all hold 7, so reading a neighbouring
        // field would not give the expected window.
        for (int field = 0; field < 11; ++field)
            put(field == 5 ? text_context : 7);
        put(mel_count);
        put(mel_length);
        // Four bytes per mel value, 2 x 3 x 4 = 24 by default. A negative dimension would turn
        // into a huge size in the cast, so it is held at 0 and writes no data.
        out += std::string(static_cast<std::size_t>(std::max(0, mel_count * mel_length * 4)), 'm');
        put(vocabulary_size < 0 ? static_cast<std::int32_t>(tokens.size()) : vocabulary_size);
        for (const auto& token : tokens) {
            put(static_cast<std::int32_t>(token.size()));
            out += token;
        }
        out += "weights that are never read";
        // The default of npos keeps the whole text; a smaller value ends the file in the middle of
        // whatever stands there.
        return out.substr(0, cut_to);
    }
};

class VocabularyFile : public ::testing::Test {
  protected:
    // Every call writes the same file name again, so a test can load several models one after
    // another.
    core::Result<PromptVocabulary> load(const ModelFile& model) {
        fs::path file = tmp_ / "ggml-test.bin";
        testing_support::write_file(file, model.bytes());
        return engine::prompt_tokens::load_vocabulary(file);
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // A model that loads unexpectedly gives "", so the error is not read from a result that has
    // none.
    std::string error_of(const ModelFile& model) {
        auto loaded = load(model);
        EXPECT_FALSE(loaded.ok());
        return loaded ? "" : loaded.error().chain();
    }
    testing_support::TempDir tmp_;
};

TEST_F(VocabularyFile, ReadsTheTokensAndTheWindow) {
    ModelFile model;
    // An empty token, a repeated one and one that is not valid UTF-8. The explicit length of 3 is
    // needed because the last holds a zero byte, at which a plain C string would end.
    model.tokens = {"a", "ab", "", "ab", std::string("\xFF\x00z", 3)};
    auto vocabulary = load(model);
    ASSERT_TRUE(vocabulary.ok()) << vocabulary.error().chain();
    EXPECT_EQ(vocabulary->window, 224u);
    EXPECT_EQ(vocabulary->longest, 3u);
    EXPECT_EQ(vocabulary->tokens.size(), 4u);  // the duplicate kept once
    EXPECT_TRUE(vocabulary->tokens.contains(std::string("\xFF\x00z", 3)));
}

TEST_F(VocabularyFile, AcceptsTheLimitsAndRefusesBeyondThem) {
    ModelFile longest;
    longest.tokens = {std::string(4096, 'x')};
    EXPECT_TRUE(load(longest).ok());
    ModelFile most;
    // A million empty tokens reach the count limit while each adds just its four length bytes,
    // about 4 MB in all.
    most.tokens.assign(1'000'000, "");
    EXPECT_TRUE(load(most).ok());

    ModelFile too_long;
    too_long.tokens = {std::string(4097, 'x')};
    EXPECT_EQ(error_of(too_long), "model reports an implausible token length (4097)");
    // Both counts are only claimed in the header; the file still holds the two default tokens.
    for (std::int32_t size : {0, 1'000'001}) {
        ModelFile model;
        model.vocabulary_size = size;
        EXPECT_EQ(error_of(model),
                  "model reports an implausible vocabulary size (" + std::to_string(size) + ")");
    }
}

TEST_F(VocabularyFile, NamesWhatIsWrongWithABrokenFile) {
    ModelFile riff;
    riff.magic = "RIFF";
    EXPECT_EQ(error_of(riff), "not a ggml model (magic [82, 73, 70, 70])");

    ModelFile tiny;
    // One byte short of the four-byte magic.
    tiny.cut_to = 3;
    EXPECT_TRUE(error_of(tiny).starts_with("model file is too short for a header: "));

    ModelFile mid_header;
    // The magic and four of the eleven fields: 4 + 4 x 4 = 20.
    mid_header.cut_to = 20;
    EXPECT_TRUE(error_of(mid_header).starts_with("model file ended mid-header: "));

    ModelFile context;
    context.text_context = 1;
    EXPECT_EQ(error_of(context), "model reports an unusable n_text_ctx (1)");

    ModelFile mel;
    mel.mel_count = -1;
    EXPECT_EQ(error_of(mel), "model reports negative mel dimensions (-1x3)");

    // 4 + 44 + 8 + 24 + 4 bytes of header, then "a" (4 + 1) and "b" (4 + 1).
    ModelFile no_length;
    // Byte 91 lies inside the length of "b": two of its four bytes are there.
    no_length.cut_to = 84 + 5 + 2;
    EXPECT_TRUE(error_of(no_length).starts_with("model file ended mid-vocabulary: "));
    ModelFile no_bytes;
    // At byte 93 the length of "b" is complete and says 1, but the byte it promises is missing.
    no_bytes.cut_to = 84 + 5 + 4;
    EXPECT_TRUE(error_of(no_bytes).starts_with("vocabulary ended early: "));

    auto missing = engine::prompt_tokens::load_vocabulary(tmp_ / "absent.bin");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(std::string(missing.error().message()).starts_with("cannot open model file "));
}

TEST(VocabularyOfARealModel, HasWhispersWindow) {
    auto vocabulary = engine::prompt_tokens::load_vocabulary(testing_support::test_data_dir() /
                                                             "for-tests-ggml-tiny.en.bin");
    ASSERT_TRUE(vocabulary.ok()) << vocabulary.error().chain();
    EXPECT_EQ(vocabulary->window, 224u);
    // Common English words are single tokens of Whisper's vocabulary.
    EXPECT_EQ(engine::prompt_tokens::count_tokens(*vocabulary, "Hello world"), 2u);
}

PromptVocabulary vocabulary_of(std::vector<std::string> tokens, std::uint64_t window = 100) {
    PromptVocabulary vocabulary;
    for (auto& token : tokens) {
        // The size has to be read before the next line moves the token away. Keeping `longest` in
        // step with the tokens gives the same shape of vocabulary as one loaded from a file.
        vocabulary.longest = std::max(vocabulary.longest, token.size());
        vocabulary.tokens.insert(std::move(token));
    }
    vocabulary.window = window;
    return vocabulary;
}

// "don't" counts 3 although the vocabulary has it whole, because letters and the apostrophe fall
// into different pieces. Within one piece the longest token wins, so "abab" is "ab" twice and not
// four single letters.
TEST(CountTokens, MatchesLongestFirstWithinPiecesOfOneClass) {
    struct Case {
        std::vector<std::string> tokens;
        const char* text;
        std::uint64_t count;
    };
    const Case cases[] = {
        {{"a", "b", "  ", "a "}, "a  b", 3},  // "a", two spaces, "b": no token across pieces
        {{"don't", "don", "'", "t"}, "don't", 3},
        {{"see", " 2024", "2024", " ", "."}, "see 2024.", 3},  // one space joins the word after it
        {{"ab", "a", "b"}, "abab", 2},
        {{"x"}, "", 0},
        {{"x"}, "yyy", 0},  // bytes that start no token
        {{"é"}, "éé", 2},
        {{}, "anything", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::prompt_tokens::count_tokens(vocabulary_of(c.tokens), c.text), c.count)
            << c.text;
    }
}

// One token per byte of ASCII text.
std::shared_ptr<const PromptVocabulary> byte_vocabulary(std::uint64_t window) {
    std::vector<std::string> tokens{" ", ",", ".", "!"};
    for (char c = 'a'; c <= 'z'; ++c)
        tokens.emplace_back(1, c);
    for (char c = 'A'; c <= 'Z'; ++c)
        tokens.emplace_back(1, c);
    return std::make_shared<const PromptVocabulary>(vocabulary_of(tokens, window));
}

TEST(FitPrompt, DropsTrailingTermsUntilThePromptFits) {
    // The lengths add up as 13 for "Context here.", 7 for " alpha,", 6 for " beta," and 7 for "
    // gamma.", which gives the windows below: 33, 26 and 20.
    const std::string prompt = "Context here. alpha, beta, gamma.";  // 33 tokens
    struct Case {
        std::uint64_t window;
        const char* sent;
        std::uint64_t tokens;
        std::uint64_t cuts;
    };
    // A prompt exactly as long as the window still fits. After a cut the last remaining term ends
    // in the full stop, so dropping gamma turns "beta," into "beta." and leaves 26.
    const Case cases[] = {
        {33, "Context here. alpha, beta, gamma.", 33, 0},
        {26, "Context here. alpha, beta.", 26, 1},
        {20, "Context here. alpha.", 20, 2},
        {10, "Context here. alpha.", 20, 2},  // nothing left to cut: sent over the window
    };
    for (const auto& c : cases) {
        auto fitted = engine::fit_prompt_to_window(byte_vocabulary(c.window), prompt);
        EXPECT_EQ(fitted.prompt, c.sent) << c.window;
        EXPECT_EQ(fitted.tokens, c.tokens) << c.window;
        EXPECT_EQ(fitted.cuts, c.cuts) << c.window;
        // Comparing with the byte length works because these prompts are plain ASCII; characters
        // and bytes differ in the next test.
        EXPECT_EQ(fitted.chars, std::string(c.sent).size()) << c.window;
    }
}

TEST(FitPrompt, LeavesShortPromptsAndTrimsOnlyWhenOver) {
    auto small = byte_vocabulary(5);
    struct Case {
        std::optional<std::string> prompt;
        std::shared_ptr<const PromptVocabulary> vocabulary;
        std::optional<std::string> sent;
        std::uint64_t chars;
        std::optional<std::uint64_t> tokens;
    };
    // When a prompt is over the window but has no term to drop, its trailing spaces go and the
    // token count stays that of the untrimmed text: 8 for 6 characters sent. "héllo" counts 5
    // characters though it takes 6 bytes. Without a vocabulary the token count is none, while a
    // missing prompt with a vocabulary counts 0.
    const Case cases[] = {
        {"abc  ", small, "abc  ", 5, 5},               // within the window, spaces and all
        {"abcdef  ", small, "abcdef", 6, 8},           // over, no term to drop
        {"!!!!!!  ", small, "!!!!!!", 6, 8},           // punctuation only
        {"héllo", nullptr, "héllo", 5, std::nullopt},  // no vocabulary: sent as it is
        {std::nullopt, small, std::nullopt, 0, 0},
        {std::nullopt, nullptr, std::nullopt, 0, std::nullopt},
        {"", small, "", 0, 0},
    };
    for (const auto& c : cases) {
        auto fitted = engine::fit_prompt_to_window(c.vocabulary, c.prompt);
        EXPECT_EQ(fitted.prompt, c.sent) << c.prompt.value_or("<none>");
        EXPECT_EQ(fitted.chars, c.chars) << c.prompt.value_or("<none>");
        EXPECT_EQ(fitted.tokens, c.tokens) << c.prompt.value_or("<none>");
        // Cuts count dropped terms; trimming the spaces at the end does not add one.
        EXPECT_EQ(fitted.cuts, 0u);
    }
}

}  // namespace
