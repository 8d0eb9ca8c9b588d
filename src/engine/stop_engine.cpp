/*
 * Empties the process slot of the shared state under a lock that is only tried, and kills while
 * holding it.
 */
#include "engine/stop_engine.h"

namespace engine::sidecar {

EngineStopOutcome stop_engine(EngineState& state) {
    auto engine = state.try_lock();
    if (!engine)
        return EngineStopOutcome::SkippedBusy;
    // A plain move would leave the optional engaged.
    std::optional<Sidecar> process = std::exchange((*engine)->process, std::nullopt);
    (*engine)->model_id.reset();
    if (!process)
        return EngineStopOutcome::NotRunning;
    process->kill();
    return EngineStopOutcome::Killed;
}

}  // namespace engine::sidecar
