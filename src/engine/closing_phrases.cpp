/*
 * Tests whether a whole line of text equals one of a fixed set of Hebrew and English closing
 * phrases, with both sides put through normalize_line first.
 */
#include "engine/closing_phrases.h"

#include "engine/text_keys.h"

#include <array>
#include <string>

namespace engine {

namespace {

constexpr std::array<std::string_view, 11> kClosingPhrases = {
    "תודה",
    "תודה רבה",
    "תודה רבה על הצפייה",
    "תודה שצפיתם",
    "תודה על הצפייה",
    "thank you",
    "thanks for watching",
    "thank you for watching",
    "please subscribe",
    "subscribe to my channel",
    "bye",
};

}  // namespace

bool is_hallucination_phrase(std::string_view text) {
    // Normalised once, on the first call; C++ makes concurrent first callers wait for it.
    static const auto normalized = [] {
        std::array<std::string, kClosingPhrases.size()> out;
        for (std::size_t i = 0; i < kClosingPhrases.size(); ++i) {
            out[i] = normalize_line(kClosingPhrases[i]);
        }
        return out;
    }();
    std::string line = normalize_line(text);
    for (const auto& phrase : normalized) {
        // Whole-line equality, so a longer sentence that merely contains "thank you" is kept.
        if (line == phrase)
            return true;
    }
    return false;
}

}  // namespace engine
