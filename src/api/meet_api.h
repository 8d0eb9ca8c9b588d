// Meeting-link and meeting polish commands: thin adapters from the command
// table to src/meet.
#pragma once

#include "core/dispatch.h"

namespace api::meet_api {

void add_meet_commands(core::CommandTable& table);

}  // namespace api::meet_api
