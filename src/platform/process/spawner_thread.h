// The one long-lived thread that starts every child process. A child's death
// signal fires when the thread that started it ends, not when the process
// ends; starting children from a thread that lives as long as the process
// makes the signal mean "the application has gone".
#pragma once

#include <functional>

namespace platform::process {

// Runs `work` on the spawner thread and returns once it has run. The thread
// is started on first use, again in a forked child process, and never joined.
void run_on_spawner_thread(const std::function<void()>& work);

}  // namespace platform::process
