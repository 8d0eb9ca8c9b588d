#pragma once

#include <string>

namespace core {

// A new random (version 4) UUID, lowercase and hyphenated (36 characters).
std::string uuid_v4();

}  // namespace core
