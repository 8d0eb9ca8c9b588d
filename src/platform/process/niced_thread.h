// Work that must not compete with what the user waits for: it runs on a
// thread of its own with a higher nice value, and the caller waits for it.
#pragma once

#include <functional>

namespace platform::process {

// Runs `work` on a new thread whose nice value is `nice_increment` above the
// caller's (threads it starts inherit it) and returns when it is done; an
// exception it throws is thrown here. Without a thread to be had it runs here. A thread's nice
// value cannot be lowered again without privileges, hence a thread of its own rather than the
// caller's.
void run_niced(int nice_increment, const std::function<void()>& work);

}  // namespace platform::process
