// The default GLib main context served while a test waits, for tests whose
// process has sources of its own on it (the clipboard, child watches).
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Runs the main loop until `done` holds or `bound` has passed; whether it held.
inline bool run_loop_until(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the main loop for a while, for what must not happen within it.
inline void run_loop_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    run_loop_until([&] { return std::chrono::steady_clock::now() > end; },
                   span + std::chrono::seconds(1));
}

}  // namespace testing_support
