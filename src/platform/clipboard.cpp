#include "platform/clipboard.h"

#include <gtk/gtk.h>

namespace platform {

void write_clipboard_text(std::string_view text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
}

}  // namespace platform
