#pragma once

#include <nlohmann/json.hpp>

namespace core {

// JSON values keep their members in the order they were written.
using Json = nlohmann::ordered_json;

}  // namespace core
