// A fatal error: the message goes to the log and to standard error, and the
// process ends at once with status 101.
#pragma once

#include <string_view>

namespace app {

[[noreturn]] void fatal(std::string_view message);

}  // namespace app
