// The main engine process coming back after it ended by itself (killed from
// outside, crashed): its end is seen by its output reader or by a request
// that cannot reach it; the front end is told the model is not ready (an
// "engine:model-progress" load at 0), and the model it held is loaded again
// in a new process with the same device choice, through the preparation's own
// load and its events. Restarts are counted over the run: past the limit, or
// when the model cannot be loaded again, the front end is told the engine
// failed ("engine:failed") and the engine stays down until the user asks to
// try again.
#pragma once

#include "core/app.h"
#include "engine/engine_state.h"
#include "engine/sidecar.h"

#include <asio/awaitable.hpp>

#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace engine {

// How a process's end was seen.
enum class EndSeen {
    Output,   // its standard output ended
    Request,  // a request could not reach it (the request is sent again after)
};

// An engine that ends by itself is started again at most this many times in
// a run, whoever saw its end; after that it stays down.
inline constexpr std::uint32_t kRestartLimit = 3;

// {error}: the engine ended and is not started again; the error is for the log.
inline constexpr const char* kEngineFailedEvent = "engine:failed";

// Has `process` (just put into the engine state) watched: when it ends by
// itself, restart_engine runs for it as a task on the runtime.
void restart_when_ended(const std::shared_ptr<EngineState>& state, core::App& app,
                        sidecar::Sidecar& process);

// Under the engine lock: when the process `ended` (its pid) is still the one
// held and holds a model, the model is loaded again in a new process, unless
// kRestartLimit restarts were spent this run. True when a process with a
// model loaded serves afterwards, whether started here or by whoever came
// first; false when the model could not be loaded again, the limit was
// reached (both told as "engine:failed") or there was none to load.
asio::awaitable<bool> restart_engine(std::shared_ptr<EngineState> state, core::App& app,
                                     pid_t ended, EndSeen seen);

// The user asked to try again: the run's count of restarts starts afresh.
asio::awaitable<void> allow_restarts_again(std::shared_ptr<EngineState> state);

}  // namespace engine
