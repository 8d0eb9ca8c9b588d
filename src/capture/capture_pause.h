// Pausing and resuming the running capture: every recorder stops or restarts
// its stream, so the files hold no paused stretch.
#pragma once

#include "capture/capture_state.h"
#include "core/error.h"

namespace capture {

// Pauses every recorder and shows level 0; then tells the meeting link.
core::Result<void> pause_recording(CaptureState& state);
// Resumes every recorder; then tells the meeting link.
core::Result<void> resume_recording(CaptureState& state);

}  // namespace capture
