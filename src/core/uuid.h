#pragma once

#include <string>
#include <string_view>

namespace core {

// A new random (version 4) UUID, lowercase and hyphenated (36 characters).
std::string uuid_v4();

// Whether `text` has the form uuid_v4() gives: 36 characters, lowercase
// hexadecimal digits with hyphens at 8, 13, 18 and 23.
bool is_uuid_text(std::string_view text);

}  // namespace core
