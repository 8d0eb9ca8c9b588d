/*
 * Remembers one thread id in an atomic and compares callers against it; a mismatch in
 * require_main_thread() ends the process.
 */
#include "core/main_thread.h"
#include "core/log.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace core {

namespace {

// A default-constructed id belongs to no running thread and stands for "not claimed".
std::atomic<std::thread::id> main_thread_id{};

}  // namespace

void claim_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
    // Loaded once, so both comparisons see the same value.
    std::thread::id main = main_thread_id.load();
    return main == std::thread::id() || main == std::this_thread::get_id();
}

void require_main_thread(std::source_location caller) {
    if (on_main_thread())
        return;
    // Linux thread names take at most 16 bytes with the terminator; "?" is the preset.
    char name[16] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    LOG_ERROR("halvorn::platform", "{} ({}:{}) ran on thread '{}', not on the main thread",
              caller.function_name(), caller.file_name(), caller.line(), name);
    std::fprintf(stderr, "fatal: %s (%s:%u) ran on thread '%s', not on the main thread\n",
                 caller.function_name(), caller.file_name(), static_cast<unsigned>(caller.line()),
                 name);
    std::abort();
}

}  // namespace core
