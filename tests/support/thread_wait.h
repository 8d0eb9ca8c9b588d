// Whether a thread of this process sleeps on a given lock, from what the
// kernel shows of it: a test holding a lock can then let go only once the
// thread under test is seen waiting for it, not after a guessed time.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// Whether thread `tid` of this process is in a futex wait on an address
// inside [object, object + size): a std::mutex or condition variable there,
// as its /proc/self/task/<tid>/syscall line shows (the call's number, then
// its arguments, the futex's address first).
inline bool waits_inside(pid_t tid, const void* object, std::size_t size) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string line;
    if (!std::getline(in, line))
        return false;
    std::istringstream fields(line);
    long call = -1;
    std::string address_text;
    if (!(fields >> call >> address_text) || call != SYS_futex)
        return false;
    const auto address = std::stoull(address_text, nullptr, 16);
    const auto first = reinterpret_cast<std::uintptr_t>(object);
    return address >= first && address < first + size;
}

}  // namespace testing_support
