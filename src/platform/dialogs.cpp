/*
 * Builds GTK file and message dialogs from option structs and returns while they are still open.
 * Each call puts its callback in a small heap object and passes it to the "response" handler. The
 * handler takes that object back, releases the dialog and only then calls the callback. Showing
 * and answering both have to happen on the main thread, which every entry point checks.
 */
#include "platform/dialogs.h"

#include "core/main_thread.h"

#include <gtk/gtk.h>

#include <filesystem>

namespace platform {

namespace {

// Carries the callback through GTK's untyped user data; allocated when the dialog is shown, owned
// by the handler once it runs.
struct FileDialogCall {
    std::function<void(std::vector<std::string>)> done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    core::require_main_thread();
    // Takes ownership first, so the object is freed on leaving the handler, even if the callback
    // throws.
    std::unique_ptr<FileDialogCall> call(static_cast<FileDialogCall*>(data));
    std::vector<std::string> paths;
    // A cancelled or closed dialog skips this and reports an empty list.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            paths.emplace_back(static_cast<char*>(item->data));
        }
        // The list and each name in it belong to the caller; the names were copied above.
        g_slist_free_full(files, g_free);
    }
    // Drops the reference held since creation. It must come after the names are read from the
    // dialog and before the callback, which may open another dialog.
    g_object_unref(dialog);
    call->done(std::move(paths));
}

struct MessageDialogCall {
    std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    core::require_main_thread();
    std::unique_ptr<MessageDialogCall> call(static_cast<MessageDialogCall*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // No, Cancel and closing the window all count as false, even for a dialog with only an OK
    // button.
    call->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
    core::require_main_thread();
    using Mode = FileDialogOptions::Mode;
    GtkFileChooserAction action = options.mode == Mode::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.mode == Mode::OpenFolder
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent, action,
        options.mode == Mode::Save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK does not allow multiple selection in save mode, so the option is ignored there.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && options.mode != Mode::Save);
    if (options.mode == Mode::Save)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // Extensions come without the dot: "wav" becomes the pattern "*.wav".
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
    }
    if (options.default_path) {
        std::filesystem::path path(*options.default_path);
        std::error_code ec;
        // The error_code overload reports a missing or unreadable path as not a directory instead
        // of throwing.
        if (std::filesystem::is_directory(path, ec)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else if (options.mode == Mode::Save) {
            // When saving, the file need not exist, so folder and name are set apart:
            // "/home/u/take.wav" opens "/home/u" with "take.wav" filled in. A bare "take.wav" has
            // no parent and sets just the name.
            if (path.has_parent_path()) {
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            }
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }
    // Connected before showing, so no answer can arrive without a handler.
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response),
                     new FileDialogCall{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options,
                         std::function<void(bool)> done) {
    core::require_main_thread();
    using Kind = MessageDialogOptions::Kind;
    using Buttons = MessageDialogOptions::Buttons;
    GtkMessageType type = options.kind == Kind::Error     ? GTK_MESSAGE_ERROR
                          : options.kind == Kind::Warning ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = options.buttons == Buttons::YesNo      ? GTK_BUTTONS_YES_NO
                             : options.buttons == Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                    : GTK_BUTTONS_OK;
    // The message goes in as an argument to "%s", so percent signs in it are shown as they are.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, buttons, "%s", options.message.c_str());
    if (!options.title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                     new MessageDialogCall{std::move(done)});
    gtk_widget_show(dialog);
}

}  // namespace platform
