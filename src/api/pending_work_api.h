// The command through which a page says what unsaved work it holds, for the
// quit check.
#pragma once

#include "core/dispatch.h"

namespace api::pending_work_api {

// app_set_pending_work on the main thread.
void add_pending_work_commands(core::CommandTable& table);

}  // namespace api::pending_work_api
