// The one-time set-up of the running application, on the main thread before
// the main loop runs: the application data folder, then the three windows.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "platform/shell.h"

#include <string>
#include <vector>

namespace app {

inline constexpr const char* kAutostartArg = "--autostart";

// Whether some argument (the program path included) is exactly "--autostart".
bool launched_by_autostart(const std::vector<std::string>& args);

// "main", "hud" and "meeting-popup", in the order they are created.
std::vector<platform::WindowSpec> window_specs();

core::Result<void> setup(core::App& app, platform::Shell& shell,
                         const std::vector<std::string>& args);

}  // namespace app
