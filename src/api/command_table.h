// The command table of the back end: every area adds its own rows here.
#pragma once

#include "core/dispatch.h"

namespace api {

core::CommandTable command_table();

}  // namespace api
