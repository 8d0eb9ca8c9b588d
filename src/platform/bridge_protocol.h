// The messages between a page and the back end. A page posts JSON text of at
// most kBridgeMessageLimit bytes, read by the strict reader (no repeated
// names, bounded nesting):
//   {"command": "<name>", "args": {...}, "call": "<id>"}   a command of the command table
//   {"facility": "<name>", "args": {...}, "call": "<id>"}  one of the shell's own operations
// and receives, with the call's id, JSON text: {"ok": true, "value": ...} or
// {"ok": false, "error": ...}, where the error is a command's {code, message}
// or the shell's text.
#pragma once

#include "core/dispatch.h"
#include "core/error.h"
#include "core/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kBridgeMessageLimit = 16 * 1024 * 1024;

struct BridgeRequest {
    enum class Kind { Command, Facility };
    Kind kind;
    std::string name;
    core::Json args;   // always an object
    std::string call;  // the page's id for the answer
};

core::Result<BridgeRequest> parse_bridge_request(std::string_view text);

// The reply text of an answer. Text that is not valid UTF-8 is replaced, never thrown.
std::string encode_bridge_reply(const core::Answer& answer);

}  // namespace platform
