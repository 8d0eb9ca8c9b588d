// Line normalisation and the closing phrases recognisers invent over silence.
#include "engine/closing_phrases.h"
#include "engine/text_keys.h"

#include <gtest/gtest.h>

namespace {

// Every run of separators ends up as a single plain space and none is left at either end: the
// no-break space and em space in the eighth case give "a b". A byte that is not UTF-8 counts as a
// separator too, so "bad \xFF byte" becomes "bad byte".
TEST(NormalizeLine, LowerCasesAndKeepsOnlyWords) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"  Thanks, for...  WATCHING!\n", "thanks for watching"},
        {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος"},  // a capital sigma ending a word becomes final
        {"ΣΑΣ", "σας"},
        {"Straße 12½", "straße 12½"},
        {"תודה רבה!", "תודה רבה"},
        {"दुनिया!", "दुनिया"},  // vowel signs are letters, not separators
        {"...", ""},
        {"a\u00A0\u2003b", "a b"},
        {"bad \xFF byte", "bad byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::normalize_line(c.text), c.expected) << c.text;
    }
}

// Case and surrounding punctuation do not matter, but one more word does: "Thanks for watching!"
// matches and "thanks for watching everyone" does not, so real speech that merely begins like a
// closing phrase is kept.
TEST(HallucinationPhrase, MatchesWholeClosingPhrasesOnly) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"Thanks for watching!", true},
        {" THANK YOU. ", true},
        {"Bye-bye", false},
        {"bye.", true},
        {"Please, subscribe", true},
        {"subscribe to my channel!!", true},
        {"תודה רבה על הצפייה.", true},
        {"תודה", true},
        {"thanks for watching everyone", false},
        {"thank you for coming", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::is_hallucination_phrase(c.text), c.expected) << c.text;
    }
}

}  // namespace
