// Window and system commands: show and hide the three windows, quit, read and
// change the folders, open a folder or a file's folder, the interface
// language and the page's log lines. All run on the main thread. The windows
// and the opener are the shell's, managed on the application handle as
// platform::Windows and platform::Opener.
#pragma once

#include "core/app.h"
#include "core/dispatch.h"
#include "platform/windows.h"

#include <string_view>

namespace api::system_api {

struct Position {
    int x = 0;
    int y = 0;
};

// Centred horizontally on the monitor, the bottom edge 70 logical pixels above
// the monitor's bottom edge (physical pixels throughout).
Position popup_position(const platform::Monitor& monitor, const platform::Size& outer);

// Show, un-minimise and focus "main"; every failure is ignored.
void show_main_window(core::App& app);
// Hide a window; a missing one is no error.
core::CommandResult hide_window(core::App& app, std::string_view label);
// Place a small window by popup_position and show it, without focus.
core::CommandResult show_popup_window(core::App& app, std::string_view label);
// {exportDir, mirrorDir, modelsDir} of the current settings.
core::CommandResult paths_response();

void add_system_commands(core::CommandTable& table);

}  // namespace api::system_api
