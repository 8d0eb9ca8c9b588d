/*
 * Compares and lowers text byte by byte through the header's single-character to_lower, so bytes
 * outside A to Z, including those of UTF-8 characters, must match exactly.
 */
#include "core/ascii.h"

#include <algorithm>

namespace core::ascii {

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = to_lower(c);
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads b for the whole length of a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return to_lower(x) == to_lower(y);
           });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace core::ascii
