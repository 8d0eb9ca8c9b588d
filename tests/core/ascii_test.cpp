/*
 * Checks that lower-casing and the caseless comparisons fold only the letters A to Z.
 */
#include "core/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowerCaseTouchesOnlyAsciiLetters) {
    EXPECT_EQ(core::ascii::to_lower("Content-Length: 12"), "content-length: 12");
    // UTF-8 bytes and the letters outside A-Z stay as they are.
    EXPECT_EQ(core::ascii::to_lower("\u00c9T\u00c9 \u0130"), "\u00c9t\u00c9 \u0130");
    EXPECT_EQ(core::ascii::to_lower(""), "");
}

TEST(Ascii, ComparisonsIgnoreOnlyAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The characters [ (0x5B) and { (0x7B) differ only in bit 0x20, just as A and a do, so a
    // comparison that ignored that bit for every byte would take "a[" and "A{" as equal.
    const Case cases[] = {
        {"HOST", "host", true}, {"Cuda", "cUDA", true},      {"host", "hosts", false},
        {"", "", true},         {"\u00c9", "\u00e9", false}, {"a[", "A{", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::ascii::equals_ignoring_case(c.a, c.b), c.equal) << c.a << " " << c.b;

    EXPECT_TRUE(core::ascii::starts_with_ignoring_case("Location: /x", "location"));
    EXPECT_FALSE(core::ascii::starts_with_ignoring_case("Loc", "location"));
    EXPECT_FALSE(core::ascii::starts_with_ignoring_case("Locution", "location"));
}

}  // namespace
