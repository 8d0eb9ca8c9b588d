// The desktop services wired to the rest of the application at set-up: the
// quit check reads the capture state, the updater stops the engines (and
// prepares the main one again when its installer cannot start), and the
// periodic update check starts.
#pragma once

#include "core/app.h"
#include "platform/shell.h"

namespace app {

// After the shared states exist.
void register_desktop_services(core::App& app, const platform::ShellContext& context);

// The last set-up step: the background update check.
void start_periodic_update_checks(core::App& app);

}  // namespace app
