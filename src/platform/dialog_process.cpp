/*
 * Runs an error dialog in a child process. The starting side spawns this same executable with a
 * flag and the text, then waits on the returned pid. The child side shows the dialog and hands
 * back GTK's response. The two sides share no memory: the text travels as an argument.
 */
#include "platform/dialog_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace platform {

pid_t start_dialog_process(std::string_view flag, std::string_view text) {
    // argv needs writable, NUL-terminated strings, which a string_view does not promise, so each
    // argument gets a copy that lives until the spawn returns.
    std::string program = "/proc/self/exe";
    std::string flag_arg(flag);
    std::string message(text);
    char* argv[] = {program.data(), flag_arg.data(), message.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Closes descriptors 3 and up in the child, so a dialog left open does not hold on to files or
    // sockets of this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    // Blocked and ignored signals are both inherited across exec, so the mask is emptied and the
    // dispositions are reset separately.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so zero means pid was filled in.
    return failed == 0 ? pid : -1;
}

int wait_dialog_process(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handler can interrupt the wait, which is then repeated; other errors, such as a
        // pid already reaped, end it.
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> run_error_dialog(const char* title, std::string_view text,
                                    std::initializer_list<DialogButton> buttons) {
    // Unlike gtk_init, this returns false without a display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr))
        return std::nullopt;
    std::string message(text);
    // The "%s" keeps percent signs in the text from being read as format directives.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    for (const auto& button : buttons)
        gtk_dialog_add_button(GTK_DIALOG(dialog), button.label, button.response);
    // With an empty list, size() - 1 would wrap around.
    if (buttons.size() > 0)
        gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                        std::data(buttons)[buttons.size() - 1].response);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response;
}

}  // namespace platform
