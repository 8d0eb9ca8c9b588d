#include "platform/x11/clipboard_text.h"

#include "core/main_thread.h"

#include <gtk/gtk.h>

namespace platform::x11 {

core::Result<std::optional<std::string>> read_clipboard_text() {
    core::require_main_thread();
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count))
        return "the clipboard is empty or its owner did not answer";
    bool has_text = gtk_targets_include_text(targets, count);
    g_free(targets);
    if (!has_text)
        return std::optional<std::string>();
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (!text)
        return "the clipboard's text could not be read";
    std::string copy(text);
    g_free(text);
    return std::optional<std::string>(std::move(copy));
}

}  // namespace platform::x11
