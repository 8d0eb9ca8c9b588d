// The polish slot: where the job that re-transcribes a meeting's channels (or
// a file) keeps what it started, so that a cancel, a newer job or the exit can
// stop it. The meeting polish owns one as a shared state; the file job state
// holds another.
#pragma once

#include "engine/sidecar.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace engine::polish {

// The dedicated engine processes started for one job; whoever drains the list
// kills them.
struct JobEngines {
    std::mutex mutex;
    std::vector<sidecar::Sidecar> sidecars;
};

// The handle of one job; every copy shares the flag and the list.
struct PolishJob {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<JobEngines> engines = std::make_shared<JobEngines>();
    std::uint64_t generation = 0;
};

struct MeetingPolishState {
    std::mutex mutex;
    std::optional<PolishJob> job;
    // Numbers the jobs begun on this slot: the first gets 1.
    std::atomic<std::uint64_t> next_generation{0};
};

// For the exit: cancels the slot's job and kills its engines, without waiting
// for any lock. A slot or engine list that is locked at this instant is left
// alone. The job stays in the slot.
void shutdown(MeetingPolishState& slot);

}  // namespace engine::polish
