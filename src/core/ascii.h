// Case in protocol text (header and method names, file extensions, device
// kinds, log levels): ASCII letters only, whatever the locale. Text a person
// reads follows Unicode instead (core/unicode.h).
#pragma once

#include <string>
#include <string_view>

namespace core::ascii {

// 'A' to 'Z' as 'a' to 'z'; every other byte as it is.
constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with its ASCII letters in lower case.
std::string to_lower(std::string_view text);

// Whether the two are the same but for the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix` but for the case of ASCII letters.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace core::ascii
