// The engine's first line of standard output: a JSON object whose member
// `port` (0 to 65535) is where it serves. Other members are ignored.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <string_view>

namespace engine::sidecar {

// The port of a ready line. White space may surround the object; anything
// else after it, a missing or repeated `port` or a value that is not an
// integer from 0 to 65535 fails with the JSON reader's message.
core::Result<std::uint16_t> parse_ready_signal(std::string_view line);

}  // namespace engine::sidecar
