// Commands of audio capture: start, pause, resume and stop a recording, say
// what records now (for a page that loads meanwhile), list the microphones,
// and hand out the notices about dictation audio kept for the user.
#pragma once

#include "core/dispatch.h"

namespace api::capture_api {

// capture_start, capture_list_inputs, capture_pause, capture_resume,
// capture_current on the main thread; capture_stop
// as a task of its own.
void add_capture_commands(core::CommandTable& table);

}  // namespace api::capture_api
