// Text helpers of the meeting link over valid UTF-8: white space, case and
// lengths follow Unicode (characters are code points, not bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace meet {

// The first `max_chars` characters of the text.
std::string first_chars(std::string_view text, std::size_t max_chars);

// Trimmed of white space at both ends, then cut to `max_chars` characters.
std::string trimmed_name(std::string_view text, std::size_t max_chars);

// The words (runs without white space) joined by one space.
std::string collapse_white_space(std::string_view text);

// Unicode lower case.
std::string lowercase(std::string_view text);

}  // namespace meet
