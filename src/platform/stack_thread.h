// Runs a function on a thread of its own with a given stack size and waits
// for it to end.
#pragma once

#include "core/error.h"

#include <cstddef>
#include <functional>

namespace platform {

// Fails only when the thread cannot be created; `body` must not throw.
core::Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace platform
