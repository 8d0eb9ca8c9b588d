// Handing over to a verified installer: it is written into a fresh private
// folder (0700) with an exclusive create, made executable only then, and
// started detached so that it outlives the application.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

// The last path segment of the installer's address, reduced to letters,
// digits, ".", "_" and "-"; "orvel-installer" when nothing usable is left.
std::string installer_file_name(std::string_view url);

// Writes `bytes` as `file_name` in a new private folder under `parent` and
// starts it. On failure nothing is left behind. Gives the installer's path.
core::Result<std::filesystem::path> start_installer(const std::filesystem::path& parent,
                                                    std::string_view file_name,
                                                    std::string_view bytes);

}  // namespace updater
