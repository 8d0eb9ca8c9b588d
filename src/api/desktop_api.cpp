/*
 * Switches start with the session on or off through the run entry, logs how it went, and answers
 * null or autostart_error with the error's whole chain.
 */
#include "api/desktop_api.h"

#include "core/log.h"
#include "desktop/autostart.h"

namespace api {

namespace {

core::Result<void> turn_off() {
    auto entry = ORVEL_TRY(autostart::read_run_entry());
    // With no entry to remove, turning off has succeeded already, so switching off twice is no
    // error.
    if (!entry)
        return core::Ok{};
    return autostart::remove_run_entry();
}

}  // namespace

core::CommandResult autostart_set(bool enabled) {
    const char* state = enabled ? "on" : "off";
    auto done = enabled ? autostart::register_run_entry() : turn_off();
    if (!done) {
        std::string error = done.error().chain();
        LOG_WARN("halvorn::autostart", "autostart: turning it {} FAILED: {}", state, error);
        return command_error("autostart_error", error);
    }
    LOG_INFO("halvorn::autostart", "autostart: turned {} from Settings", state);
    return core::Json(nullptr);
}

void add_desktop_commands(core::CommandTable& table) {
    table.add_sync("autostart_set", [](core::Call& call) -> core::CommandResult {
        return autostart_set(call.arg<bool>("enabled"));
    });
}

}  // namespace api
