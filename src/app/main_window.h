// The main window's close button: the application goes on in the tray.
#pragma once

#include "core/app.h"

namespace app {

inline constexpr const char* kHiddenToTrayEvent = "app:hidden-to-tray";

// Hides the main window (a failure is ignored) and emits
// "app:hidden-to-tray" with null to every window. The window, its page and
// its state stay as they are.
void on_main_window_close(core::App& app);

}  // namespace app
