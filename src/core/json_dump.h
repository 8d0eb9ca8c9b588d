// JSON text of a value, laid out as nlohmann's dump() lays it out, but with
// every floating-point number in its shortest round-trip form (std::to_chars).
// nlohmann's own writer sometimes spends 17 digits where fewer read back the
// same (1.0000637 as 1.0000637000000001), which breaks the shortest form of
// floats stored with json_float. Write JSON that holds floats with this.
#pragma once

#include "core/json.h"

#include <string>

namespace core {

// Compact text for indent < 0; otherwise one member or element per line,
// indented by `indent` spaces per level. Invalid UTF-8 inside strings is
// written as U+FFFD; non-finite numbers as null.
std::string dump_json(const Json& value, int indent = -1);

}  // namespace core
