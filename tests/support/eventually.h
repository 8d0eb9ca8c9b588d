// Bounded polling for tests that wait on another thread or process.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Reaching this bound means a hang, not a slow machine.
inline constexpr auto kHangBound = std::chrono::seconds(30);

// Polls `done` until it holds or the bound passes; its last answer.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::steady_clock::duration bound = kHangBound) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
