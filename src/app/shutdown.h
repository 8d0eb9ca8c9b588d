// The application's end: on the exit request and again on exit, every engine
// process it started is stopped, without waiting for anyone who uses one.
#pragma once

#include "core/app.h"
#include "platform/shell.h"

namespace app {

// In this order: the main engine process (left running while its lock is
// held: a load or transcription is under way), the live meeting's dedicated
// engine, the meeting polish's engines, the file job's engines. Running it
// again finds nothing more to do. Main thread.
void stop_engines(core::App& app);

// After the main loop and the runtime have stopped, before the application
// handle and the shell go: a capture still running (the app ended while it
// recorded) is dropped, so that its level ticker has ended before what it
// emits through is gone.
void drop_running_capture(core::App& app);

// The main loop's run events (the exit request, then the exit): the quit has
// begun (transfers give up, a capture stop still preparing its audio waits
// its bounded time, a clipboard read waits no more), and each stops the
// engines; the exit is never held up.
void on_run_event(core::App& app, platform::RunEvent event);

}  // namespace app
