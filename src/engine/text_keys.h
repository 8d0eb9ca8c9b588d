// Normal forms of transcript text for comparisons, with Unicode's notions of
// letters, digits, white space and lower case.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// ASCII letters and digits, and every character with the Unicode Alphabetic
// property or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// A character with the Unicode White_Space property.
bool is_white_space(char32_t c);

// A whole line for comparing with another: lower-cased with the Unicode
// mapping (a capital sigma ending a word becomes a final sigma), every
// character that is neither alphanumeric nor white space turned into a space,
// and the words joined with single spaces (none leading or trailing).
// Invalid UTF-8 counts as U+FFFD.
std::string normalize_line(std::string_view text);

}  // namespace engine
