// The check in front of the ways the application ends itself without the
// user's explicit confirmation (the tray's "Quit ORVEL", an update install):
// a stopped meeting whose transcript is still being finished holds them up.
#pragma once

#include "core/app.h"

namespace tray {

enum class TrayAction { Quit, Update };

// True when the caller must wait because the front end has been asked first;
// false when nothing is being finished and the caller may go on. Live meeting
// sessions are not kept anywhere yet, so none can be finishing.
bool request_quit(core::App& app, TrayAction action);

}  // namespace tray
