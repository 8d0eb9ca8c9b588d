// Whether the main window shows at start: hidden when the desktop session
// started the program ("--autostart"), unless an update asked for it to show
// (the "show-window-next-launch" marker). The start-with-session entry is
// brought in line with the user's setting on the way.
#pragma once

#include "desktop/show_window_marker.h"

#include <filesystem>
#include <string>
#include <vector>

namespace app {

inline constexpr const char* kAutostartArg = "--autostart";

// Whether some argument (the program path included) is exactly "--autostart".
bool launched_by_autostart(const std::vector<std::string>& args);

// Whether the marker was in the folder; it is deleted then (a failed delete is
// ignored).
bool take_show_window_marker(const std::filesystem::path& app_data_dir);

struct StartFlags {
    bool launched_by_windows = false;
    bool shown_after_update = false;
    bool start_with_windows = true;

    bool main_visible() const { return !launched_by_windows || shown_after_update; }
};

// Reads the flags, syncs the start-with-session entry and logs the outcome
// ("autostart: launched_by_windows=..., entry ..."). Never fails.
StartFlags check_start(const std::vector<std::string>& args);

}  // namespace app
