// Small text helpers for protocol fields (ASCII only, as HTTP is).
#pragma once

#include <string>
#include <string_view>

namespace kesto {

// `text` with ASCII letters in lower case.
std::string ascii_lower(std::string_view text);

// `text` without the leading and trailing characters found in `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = " \t");

}  // namespace kesto
