// The marker an update leaves so that the next start shows the main window
// even when the desktop session started the program with "--autostart".
// Log target halvorn::autostart.
#pragma once

namespace autostart {

inline constexpr const char* kShowWindowMarker = "show-window-next-launch";

// Writes the empty marker file in the application data folder (created when
// missing). A failure is logged as a warning and otherwise ignored.
void leave_show_window_marker();

}  // namespace autostart
