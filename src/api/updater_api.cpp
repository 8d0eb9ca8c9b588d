#include "api/updater_api.h"

#include "desktop/updater.h"

namespace api::updater_api {

namespace {

// updater_check: the found update, null when up to date, or
// "update_check_failed" with the check's error.
asio::awaitable<core::CommandResult> updater_check(core::Call& call) {
    std::string trigger = "manual";
    auto checked = co_await updater::check_for_update(call.app(), std::move(trigger));
    if (!checked)
        co_return command_error("update_check_failed", std::string(checked.error().message()));
    co_return std::move(checked).value();
}

asio::awaitable<core::CommandResult> updater_install(core::Call& call) {
    bool force = call.arg<bool>("force");
    co_return co_await updater::install_update(call.app(), force);
}

}  // namespace

void add_updater_commands(core::CommandTable& table) {
    table.add_async("updater_check", updater_check);
    table.add_async("updater_install", updater_install);
}

}  // namespace api::updater_api
