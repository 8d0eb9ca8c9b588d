// Connects capture to the meeting link: a meeting's capture opens its speaker
// timeline, pauses keep the timeline on recording time, every stop closes it,
// and a stopped meeting's files lead the polish pass back to it.
#pragma once

#include "capture/capture_state.h"
#include "core/app.h"
#include "meet/meet_state.h"

#include <memory>

namespace meet {

void connect_capture_hooks(core::App& app, capture::CaptureHooks& hooks,
                           std::shared_ptr<MeetState> state);

}  // namespace meet
