/*
 * Passes the work items a page reports to the shared registry together with the calling window,
 * which is taken from the call and not from the arguments.
 */
#include "api/pending_work_api.h"

#include "desktop/pending_work.h"

namespace api::pending_work_api {

namespace {

core::CommandResult app_set_pending_work(core::Call& call) {
    auto registry = call.state<tray::PendingWorkRegistry>("pending");
    registry->set(call.window(), call.arg<std::vector<tray::PendingWork>>("items"));
    return core::Json(nullptr);
}

}  // namespace

void add_pending_work_commands(core::CommandTable& table) {
    table.add_sync("app_set_pending_work", app_set_pending_work);
}

}  // namespace api::pending_work_api
