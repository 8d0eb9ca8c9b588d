// Whether a folder the user names in Settings can hold the files ORVEL
// writes there: a full path to a folder that exists and can be written, or
// that can be created. The command "system_check_folder" answers null or the
// error "folder_unusable" with the reason.
#pragma once

#include "core/dispatch.h"

#include <optional>
#include <string>

namespace api::folder_check_api {

// Why `path` cannot be used as a folder for ORVEL's files; none when it can.
// A folder that does not exist yet counts when its nearest existing parent
// is a folder where one can be created. Leaves nothing behind.
std::optional<std::string> folder_problem(const std::string& path);

void add_folder_check_commands(core::CommandTable& table);

}  // namespace api::folder_check_api
