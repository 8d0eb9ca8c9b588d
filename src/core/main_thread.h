// The thread that owns GTK, WebKit and JavaScriptCore: the one that runs the
// main loop. Their objects are not thread-safe; a call made from any other
// thread corrupts their memory silently and far from the call. Every function
// of the platform layer that touches them states where it must run with
// require_main_thread(), which ends the process at once, naming the function,
// when it runs anywhere else.
#pragma once

#include <source_location>

namespace core {

// The calling thread becomes the main thread (the shell, as it starts).
void claim_main_thread();

// Whether the calling thread is the main thread. True while no thread has
// claimed it (a process without the shell).
bool on_main_thread();

// Aborts, naming `caller` and the calling thread, when called off the main
// thread.
void require_main_thread(std::source_location caller = std::source_location::current());

}  // namespace core
