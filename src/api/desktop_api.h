// Commands of the desktop integration: start with the session.
#pragma once

#include "core/dispatch.h"

namespace api {

void add_desktop_commands(core::CommandTable& table);

// autostart_set {enabled}
core::CommandResult autostart_set(bool enabled);

}  // namespace api
