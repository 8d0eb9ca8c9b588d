// What the running instance does when the program is started again.
#pragma once

#include "core/app.h"

#include <string>
#include <vector>

namespace app {

// Shows the main window unless some argument is exactly "--autostart", then
// emits "single-instance" with the later start's arguments. Never fails.
void on_second_instance(core::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace app
