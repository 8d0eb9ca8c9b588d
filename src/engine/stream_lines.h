// The framing of an engine's answer stream: newline-delimited lines that may
// be split across chunks in any way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::client {

// Appends the chunk to `pending` and takes out every complete line: decoded as
// UTF-8 (invalid sequences replaced), trimmed of white space at both ends,
// blank lines left out. What follows the last line feed stays pending.
std::vector<std::string> split_lines(std::string& pending, std::string_view chunk);

// At the end of the stream: the last line (decoded and trimmed the same way)
// when one is left, and `pending` cleared.
std::optional<std::string> split_lines(std::string& pending);

}  // namespace engine::client
