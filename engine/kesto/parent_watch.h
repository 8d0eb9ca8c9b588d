// Ending the engine together with the process that started it.
#pragma once

namespace kesto {

// Ends this process as soon as its parent process ends (the parent's whole
// process, not the thread that started this one). Ends it at once when the
// parent is already gone.
void exit_with_parent();

}  // namespace kesto
