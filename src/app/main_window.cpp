/*
 * Closing hides the window if window state exists, and emits the event either way.
 */
#include "app/main_window.h"

#include "platform/windows.h"

namespace app {

void on_main_window_close(core::App& app) {
    if (auto windows = app.state<platform::Windows>())
        (void)windows->hide("main");
    app.emit(kHiddenToTrayEvent, core::Json(nullptr));
}

}  // namespace app
