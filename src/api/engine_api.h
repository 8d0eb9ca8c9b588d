// Engine commands: thin adapters from the command table to the engine.
#pragma once

#include "core/dispatch.h"

namespace api::engine_api {

void add_engine_commands(core::CommandTable& table);

}  // namespace api::engine_api
