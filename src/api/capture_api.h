// Commands of audio capture: start, pause, resume and stop a recording, and
// list the microphones.
#pragma once

#include "core/dispatch.h"

namespace api::capture_api {

// capture_start, capture_list_inputs, capture_pause and capture_resume on the
// main thread; capture_stop as a task of its own.
void add_capture_commands(core::CommandTable& table);

}  // namespace api::capture_api
