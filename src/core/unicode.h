// Unicode-aware text helpers over UTF-8 strings (white space, letters and case
// follow Unicode, not the C locale).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace core::unicode {

// Whether a code point has Unicode's White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end. Invalid UTF-8 is
// returned unchanged.
std::string trim(std::string_view text);
// The same at the end only.
std::string trim_end(std::string_view text);

// The code points of UTF-8 text: every byte that does not continue a
// sequence (for valid text, its Unicode scalar values).
std::size_t code_points(std::string_view text);

// Whether the text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// A path as text: its bytes, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace core::unicode
