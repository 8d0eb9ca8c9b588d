// Short texts of time limits for messages: "5s", "300ms".
#pragma once

#include <chrono>
#include <string>

namespace engine {

// Whole seconds as "5s", anything else in milliseconds as "300ms".
std::string duration_text(std::chrono::steady_clock::duration limit);

}  // namespace engine
