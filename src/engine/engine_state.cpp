/*
 * Gives access to the loaded engine through a lock, either awaited or tried once.
 */
#include "engine/engine_state.h"

namespace engine {

std::string_view device_kind_text(std::optional<devices::DeviceKind> kind) {
    return kind ? devices::kind_text(*kind) : "unknown";
}

asio::awaitable<EngineState::Lock> EngineState::lock() {
    core::AsyncMutex::Guard guard = co_await mutex_.lock();
    co_return Lock(std::move(guard), &loaded_);
}

std::optional<EngineState::Lock> EngineState::try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard)
        return std::nullopt;
    // The lock points into this object, so the state must outlive it.
    return Lock(std::move(*guard), &loaded_);
}

}  // namespace engine
