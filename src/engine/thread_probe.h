// The CPU thread probe: some time after a CPU load it transcribes one
// generated second of audio once per candidate thread count, keeps the
// smallest count within 5 % of the fastest, stores it for this machine and
// pins the main engine to it.
#pragma once

#include "engine/engine_state.h"
#include "engine/warmup.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine::threads {

// How long after the load the probe starts.
inline constexpr std::chrono::seconds kProbeDelay{20};
// How long one run may take: as long as the warm-up, which transcribes the
// same generated second.
inline constexpr std::chrono::seconds kProbeRunLimit = kWarmUpLimit;

// The probe task. Stops without a choice when a meeting is being recorded,
// the engine left the CPU or lost its process, or a run fails (an engine
// error, "busy", an error event in the answer, or no answer within
// `run_limit`). Clears the state's thread_probe_running when it ends,
// whatever the outcome.
asio::awaitable<void> probe_threads(std::shared_ptr<EngineState> state,
                                    std::vector<std::uint32_t> candidates,
                                    std::chrono::steady_clock::duration delay = kProbeDelay,
                                    std::chrono::steady_clock::duration run_limit = kProbeRunLimit);

}  // namespace engine::threads
