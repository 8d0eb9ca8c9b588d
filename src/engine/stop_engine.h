// Stopping the main engine process at exit or before an update is installed,
// without waiting for whoever uses it.
#pragma once

#include "engine/engine_state.h"
#include "engine/sidecar.h"

namespace engine::sidecar {

// Takes the main engine process out and kills it, and clears the loaded
// model id so that the next preparation loads again. SkippedBusy, changing
// nothing, when the engine lock is held or waited for at this instant.
EngineStopOutcome stop_engine(EngineState& state);

}  // namespace engine::sidecar
