// The commands through which the main window's page keeps its library edits
// not stored yet with the back end, and takes them back when it loads.
#pragma once

#include "core/dispatch.h"

namespace api::kept_edits_api {

// library_keep_edits {edits} and library_kept_edits, on the blocking pool.
void add_kept_edits_commands(core::CommandTable& table);

}  // namespace api::kept_edits_api
