// The shortcuts' route when no main page is loaded: what records is read
// from the capture state, and a press that would stop it stops it in the
// back end (a meeting with its live session, which finishes; a dictation
// ends as a release would).
#pragma once

#include "core/app.h"
#include "meet/recording_stop.h"

namespace app {

// Manages the route of the shortcut presses. `dictation_finished` takes a
// dictation stopped with no page; when empty, its audio goes to the registry
// of dictation audio as a stop asked by a page that was lost (kept for the
// user, never lost).
void install_shortcut_route(core::App& app, meet::DictationHandOn dictation_finished = {});

}  // namespace app
