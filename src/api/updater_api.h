// Commands of the self-updater: a check by hand and the install.
#pragma once

#include "core/dispatch.h"

namespace api::updater_api {

void add_updater_commands(core::CommandTable& table);

}  // namespace api::updater_api
