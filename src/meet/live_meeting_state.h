// The live meeting transcription's shared state, created empty at set-up and
// kept until exit: no live meeting running or finishing.
#pragma once

#include "engine/sidecar.h"

#include <memory>

namespace meet {

struct LiveMeetingState {
    // The running session's dedicated engine process; stopped at exit.
    std::shared_ptr<engine::sidecar::SidecarSlot> engine_slot =
        std::make_shared<engine::sidecar::SidecarSlot>();
};

}  // namespace meet
