/*
 * Asks the user in a separate process whether to retry a failed start. The process exit code
 * carries the answer, so both functions must agree on the three constants.
 */
#include "platform/start_failure_dialog.h"

#include "platform/dialog_process.h"

#include <gtk/gtk.h>

namespace platform {

namespace {

constexpr int kAnsweredTryAgain = 0;
constexpr int kAnsweredQuit = 1;
constexpr int kNoDisplay = 2;

}  // namespace

StartFailureAnswer ask_after_start_failure(std::string_view text) {
    pid_t pid = start_dialog_process(kStartFailureDialogArg, text);
    if (pid < 0)
        return StartFailureAnswer::NoWindow;
    switch (wait_dialog_process(pid)) {
        case kAnsweredTryAgain:
            return StartFailureAnswer::TryAgain;
        case kAnsweredQuit:
            return StartFailureAnswer::Quit;
        // Covers `kNoDisplay` and any other result, so a dialog that crashed is not taken for an
        // answer.
        default:
            return StartFailureAnswer::NoWindow;
    }
}

int run_start_failure_dialog(std::string_view text) {
    auto response = run_error_dialog(
        kStartFailureTitle, text,
        {{kStartFailureQuit, GTK_RESPONSE_CLOSE}, {kStartFailureTryAgain, GTK_RESPONSE_OK}});
    if (!response)
        return kNoDisplay;
    // Closing the window counts as "Quit".
    return *response == GTK_RESPONSE_OK ? kAnsweredTryAgain : kAnsweredQuit;
}

}  // namespace platform
