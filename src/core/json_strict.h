// The strict JSON parser shared by every reader that must not guess: one
// document, nothing but white space after it, no duplicate keys at any depth,
// valid UTF-8, no byte order mark, finite numbers and bounded nesting.
// Members keep the order they were written in.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstddef>
#include <string_view>

namespace core {

// Containers nested deeper than this are refused.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses `text` as one JSON document. Syntax errors carry nlohmann's line and
// column; a duplicate key names the key and the JSON pointer of its object.
Result<Json> parse_json_strict(std::string_view text);

}  // namespace core
