#include "platform/clipboard.h"

#include "core/main_thread.h"

#include <gtk/gtk.h>

namespace platform {

namespace {

// Whether this process holds the clipboard: set-text gives no answer of its
// own, so a write is known to have taken only by asking for the owner.
bool clipboard_owned_here() {
    return gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr;
}

}  // namespace

core::Result<void> write_clipboard_text(std::string_view text) {
    core::require_main_thread();
    if (!gdk_display_get_default())
        return "the clipboard could not be taken over: no display is open";
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    if (!clipboard_owned_here())
        return "the clipboard could not be taken over";
    return core::Ok{};
}

}  // namespace platform
