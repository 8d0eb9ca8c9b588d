/*
 * Raises the cancel flag before it tries the engine list's lock, so a job whose list is busy still
 * sees the cancel even though none of its engines is killed here.
 */
#include "engine/polish_slot.h"

namespace engine::polish {

void shutdown(MeetingPolishState& slot) {
    std::unique_lock held(slot.mutex, std::try_to_lock);
    if (!held.owns_lock() || !slot.job)
        return;
    slot.job->cancel->store(true);
    JobEngines& engines = *slot.job->engines;
    std::unique_lock list(engines.mutex, std::try_to_lock);
    if (!list.owns_lock())
        return;
    std::vector<sidecar::Sidecar> taken = std::move(engines.sidecars);
    engines.sidecars.clear();
    for (auto& engine : taken)
        engine.kill();
}

}  // namespace engine::polish
