// The shortcuts' route when no main page is loaded: what records is read
// from the capture state, and a press that would stop it stops it in the
// back end (a meeting with its live session, which finishes; a dictation
// ends as a release would).
#pragma once

#include "core/app.h"
#include "meet/recording_stop.h"

namespace app {

// Manages the route of the shortcut presses. A recording stopped with no
// page goes to its record as a stop no page asked for: the application
// finishes it (a dictation's audio is kept for the user, never lost).
void install_shortcut_route(core::App& app);

}  // namespace app
