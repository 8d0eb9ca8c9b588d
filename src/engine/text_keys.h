// Normal forms of transcript text for comparisons, with Unicode's notions of
// letters, digits, white space and lower case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// A word for comparing with another: its alphanumeric characters only, each
// replaced by its own Unicode lower-case mapping (which may be more than one
// character; no rule looks at the neighbouring characters). May be empty.
std::string word_key(std::string_view word);

// A word for the filler test: every character replaced by its own lower-case
// mapping, then every character equal to the one before it dropped, so runs
// of one letter collapse to one ("uhhh" becomes "uh").
std::string squeeze_word(std::string_view word);

// The words of a text: the pieces between runs of white space, as written.
std::vector<std::string_view> split_words(std::string_view text);

// How many bytes of white space the text starts with.
std::size_t leading_white_space(std::string_view text);

// One character of UTF-8 text at `offset`, and where the next one starts.
// An invalid sequence reads as U+FFFD and is stepped over.
struct DecodedChar {
    char32_t code;
    std::size_t next;
};
DecodedChar decode_char(std::string_view text, std::size_t offset);

// The character's UTF-8 bytes appended to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace engine
