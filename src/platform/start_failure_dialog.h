// The window of a start that cannot go on: shown by a process of its own
// (this executable started again with kStartFailureDialogArg and the text),
// so that a start that failed before or after GTK was set up shows it the
// same way. Titled "ORVEL couldn't start", with the text and two buttons,
// "Quit" and "Try again" (the default).
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view kStartFailureDialogArg = "--start-failure";
inline constexpr const char* kStartFailureTitle = "ORVEL couldn't start";
inline constexpr const char* kStartFailureTryAgain = "Try again";
inline constexpr const char* kStartFailureQuit = "Quit";

enum class StartFailureAnswer { TryAgain, Quit, NoWindow };

// Shows the window and waits for the user's answer; NoWindow when it could
// not be shown (no display).
StartFailureAnswer ask_after_start_failure(std::string_view text);

// The dialog process: shows `text` until the user answers. Exit code 0 for
// "Try again", 1 for "Quit" (or the window closed), 2 without a display.
int run_start_failure_dialog(std::string_view text);

}  // namespace platform
