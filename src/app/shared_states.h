// The shared state objects of the engine, capture, meetings, file job and
// updater, created empty at set-up in this order: engine, capture, dictation
// audio, live meeting, meeting polish, file transcription, meeting link,
// updater, the pages' pending work.
#pragma once

#include "core/app.h"

namespace app {

// Also connects capture to the tray's recording look and the meeting link.
void create_shared_states(core::App& app);

}  // namespace app
