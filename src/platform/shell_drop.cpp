// Files dropped on a window: their local paths go to that window's page as
// the event "shell:drag-drop" {paths}; the page gets its own drop events too.
#include "platform/shell.h"

#include "core/main_thread.h"
#include "platform/drop_paths.h"
#include "platform/shell_parts.h"

namespace platform {

namespace {

constexpr const char* kDropEvent = "shell:drag-drop";

}  // namespace

void ShellCallbacks::on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                           GtkSelectionData* data, guint, guint, gpointer user) {
    core::require_main_thread();
    auto* window = static_cast<Shell::Window*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris)
        return;
    std::vector<std::string> list;
    for (gchar** uri = uris; *uri; ++uri)
        list.emplace_back(*uri);
    g_strfreev(uris);
    window->dragged_paths = local_paths_from_uris(list);
}

gboolean ShellCallbacks::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint,
                                      gpointer user) {
    core::require_main_thread();
    auto* window = static_cast<Shell::Window*>(user);
    if (!window->dragged_paths.empty()) {
        core::Json payload = core::Json::object();
        payload["paths"] = window->dragged_paths;
        window->shell->emit_to(window->label, kDropEvent, payload);
        window->dragged_paths.clear();
    }
    return FALSE;  // the page gets its own drop events too
}

}  // namespace platform
