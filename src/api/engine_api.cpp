#include "api/engine_api.h"

#include "engine/device_listing.h"

#include <exception>

namespace api::engine_api {

namespace {

// The compute devices, listed once per run; an empty array when the listing
// failed.
asio::awaitable<core::CommandResult> engine_list_devices(core::Call& call) {
    try {
        auto devices = co_await call.app().runtime().run_blocking(
            [] { return engine::devices::cached_device_list(); });
        co_return engine::devices::devices_json(devices);
    } catch (const std::exception& failure) {
        co_return api::command_error("device_list_failed", failure.what());
    }
}

}  // namespace

void add_engine_commands(core::CommandTable& table) {
    table.add_async("engine_list_devices", engine_list_devices);
}

}  // namespace api::engine_api
