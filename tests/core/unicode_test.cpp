/*
 * Checks trimming, repair and counting of UTF-8 text, including bytes that are not valid UTF-8.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, TrimRemovesEveryKindOfWhiteSpace) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // Beyond ASCII the cases cover next line, no-break, em and ideographic spaces and the line and
    // paragraph separators.
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r a \u0085", "a"},
        {"\u00a0\u2003\u3000x\u2028\u2029", "x"},
        {"\u200bx", "\u200bx"},  // a zero-width space is not white space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::unicode::trim(c.text), c.trimmed) << c.text;
}

TEST(Unicode, TrimEndKeepsTheStart) {
    EXPECT_EQ(core::unicode::trim_end("  a b \v\u0085\u3000"), "  a b");
    // The byte ff cannot occur in UTF-8. Such text comes back whole, with even its outer spaces
    // kept.
    EXPECT_EQ(core::unicode::trim_end(" \xff "), " \xff ");
}

TEST(Unicode, InvalidTextIsRepairedOrLeftAlone) {
    EXPECT_EQ(core::unicode::trim(" \xff "), " \xff ");
    // The byte c3 opens a two-byte character whose second byte is absent.
    EXPECT_FALSE(core::unicode::is_valid_utf8("a\xc3"));
    // The literal is split because a hex escape takes in all the hex digits that follow, and b is
    // one.
    EXPECT_EQ(core::unicode::to_valid_utf8("a\xff"
                                           "b"),
              "a\uFFFD"
              "b");
    // A file name is bytes: shown and stored as text, a stray byte is replaced.
    EXPECT_EQ(core::unicode::path_text(std::filesystem::path("/tmp/caf\xe9.wav")),
              "/tmp/caf\uFFFD.wav");
    EXPECT_EQ(core::unicode::path_text(std::filesystem::path("/tmp/café.wav")), "/tmp/café.wav");
}

TEST(Unicode, CodePointsCountCharactersNotBytes) {
    struct Case {
        const char* text;
        std::size_t count;
    };
    // The third text has 5 bytes but 3 characters.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\u00e9t\u00e9", 3},  // two-byte letters
        {"\u20ac5", 2},        // three bytes
        {"\U0001F600!", 2},    // four bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::unicode::code_points(c.text), c.count) << c.text;
}

}  // namespace
