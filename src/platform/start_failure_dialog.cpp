#include "platform/start_failure_dialog.h"

#include "platform/dialog_process.h"

#include <gtk/gtk.h>

#include <string>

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
        default:
            return StartFailureAnswer::NoWindow;
    }
}

int run_start_failure_dialog(std::string_view text) {
    if (!gtk_init_check(nullptr, nullptr))
        return kNoDisplay;
    std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kStartFailureTitle);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), kStartFailureQuit, GTK_RESPONSE_CLOSE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), kStartFailureTryAgain, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_OK ? kAnsweredTryAgain : kAnsweredQuit;
}

}  // namespace platform
