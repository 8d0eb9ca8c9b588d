// The one-time set-up of the running application, on the main thread before
// the main loop runs and before any command is handled: logging, the data
// folders, the start-with-session entry, every shared state object, the
// library database, the three windows, the tray and the crash dialog. An
// essential step that fails ends set-up with its error (the application then
// does not start); every other step only logs a warning.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "platform/shell.h"

#include <string>
#include <vector>

namespace app {

// "main", "hud" and "meeting-popup", in the order they are created; closing
// "main" hides it to the tray.
std::vector<platform::WindowSpec> window_specs(core::App& app);

core::Result<void> setup(core::App& app, platform::Shell& shell,
                         const std::vector<std::string>& args);

}  // namespace app
