#pragma once

#include <string_view>

namespace core {

// Names the calling thread (as shown by debuggers and `top -H`); at most 15 bytes are kept.
void set_thread_name(std::string_view name);

}  // namespace core
