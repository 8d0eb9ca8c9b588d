// A dialog shown by a process of its own: this executable started again with
// a flag and the dialog's text, so that it appears whatever state the
// starting process is in (before or after GTK was set up, while it ends).
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace platform {

// Starts "/proc/self/exe <flag> <text>" with the signals at their defaults
// and standard input the null device; its pid, or -1 when it did not start.
pid_t start_dialog_process(std::string_view flag, std::string_view text);

// Waits for the dialog process to end; its exit status, or -1 when it did
// not exit by itself.
int wait_dialog_process(pid_t pid);

struct DialogButton {
    const char* label;
    int response;
};

// In the dialog process: shows a modal error dialog titled `title` with
// `text` and the buttons (the last one the default) until the user answers;
// the response of the button taken (or GTK's for a dialog closed without
// one), none without a display.
std::optional<int> run_error_dialog(const char* title, std::string_view text,
                                    std::initializer_list<DialogButton> buttons);

}  // namespace platform
