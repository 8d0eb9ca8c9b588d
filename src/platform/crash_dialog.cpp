#include "platform/crash_dialog.h"

#include "core/paths.h"
#include "platform/dialog_process.h"
#include "platform/opener.h"

#include <gtk/gtk.h>

#include <string>
#include <thread>

namespace platform {

namespace {

// Shows the folder selected in the file manager, else opens its parent folder.
void reveal(const std::filesystem::path& folder) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        GFile* file = g_file_new_for_path(folder.c_str());
        char* uri = g_file_get_uri(file);
        const char* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_free(uri);
        g_object_unref(file);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
    }
    (void)SystemOpener().open_folder(folder.parent_path());
}

}  // namespace

void launch_crash_dialog(std::string_view text) {
    pid_t pid = start_dialog_process(kCrashDialogArg, text);
    if (pid < 0)
        return;
    // The dialog outlives this process when it ends; until then it is reaped here.
    std::thread([pid] { wait_dialog_process(pid); }).detach();
}

int run_crash_dialog(std::string_view text) {
    if (!run_error_dialog(kCrashDialogTitle, text, {{kCrashDialogButton, GTK_RESPONSE_OK}}))
        return 1;
    if (auto folder = paths::app_data_dir())
        reveal(*folder);
    return 0;
}

}  // namespace platform
