// The crash dialog, shown by a process of its own (this executable started
// again with kCrashDialogArg and the text), so that it appears whatever state
// the failing process is in, even while it ends. The dialog is modal, with the
// error icon, the title "ORVEL error" and one button, "Open log folder";
// however it is dismissed, the application data folder is then shown selected
// in the file manager.
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view kCrashDialogArg = "--crash-dialog";
inline constexpr const char* kCrashDialogTitle = "ORVEL error";
inline constexpr const char* kCrashDialogButton = "Open log folder";

// Starts the dialog process and returns at once; the process is reaped in the
// background. Failures are ignored.
void launch_crash_dialog(std::string_view text);

// The dialog process: shows `text` until the user dismisses it, then reveals
// the application data folder. Returns the exit code.
int run_crash_dialog(std::string_view text);

}  // namespace platform
