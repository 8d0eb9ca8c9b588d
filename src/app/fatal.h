// A fatal error: the message goes to the log and to standard error, and the
// process ends at once with status 101.
#pragma once

#include <string_view>

namespace app {

inline constexpr int kFatalStatus = 101;

// The message to the log and to standard error, without ending.
void tell_fatal(std::string_view message);

[[noreturn]] void fatal(std::string_view message);

}  // namespace app
