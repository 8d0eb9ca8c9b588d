// The windows as commands see them: looked up by label, shown, hidden,
// focused, measured and moved (physical pixels).
#include "platform/shell.h"

#include "core/main_thread.h"
#include "platform/shell_parts.h"

#include <gdk/gdkx.h>

namespace platform {

namespace {

// Device pixels per GTK unit: the callers multiply GTK sizes by it and divide incoming pixel
// positions by it.
int window_scale(GtkWidget* widget) {
    return gtk_widget_get_scale_factor(widget);
}

// Does `act` to a window found by its label, or says it is not there.
template <typename Act>
core::Result<void> act_on(GtkWindow* window, std::string_view label, Act act) {
    if (!window)
        return core::AppError::format("window {} not found", label);
    act(window);
    return core::Ok{};
}

}  // namespace

// The pointer belongs to `windows_`; callers borrow it. An unknown label gives null, which the
// methods below turn into an error or an empty result.
Shell::Window* Shell::find(std::string_view label) const {
    core::require_main_thread();
    for (const auto& window : windows_) {
        if (window->label == label)
            return window.get();
    }
    return nullptr;
}

// The null for an unknown label is passed on to `act_on`, which reports it, so the commands need
// no check of their own.
GtkWindow* Shell::gtk_window(std::string_view label) const {
    core::require_main_thread();
    Window* window = find(label);
    return window ? GTK_WINDOW(window->window) : nullptr;
}

bool Shell::exists(std::string_view label) const {
    core::require_main_thread();
    return find(label) != nullptr;
}

// The web view inside was shown when the window was made, so showing the top-level window is
// enough.
core::Result<void> Shell::show(std::string_view label) {
    core::require_main_thread();
    return act_on(gtk_window(label), label,
                  [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

core::Result<void> Shell::hide(std::string_view label) {
    core::require_main_thread();
    return act_on(gtk_window(label), label,
                  [](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
}

core::Result<void> Shell::unminimize(std::string_view label) {
    core::require_main_thread();
    return act_on(gtk_window(label), label,
                  [](GtkWindow* window) { gtk_window_deiconify(window); });
}

// Presenting also shows a hidden window and raises it, besides asking for the focus.
core::Result<void> Shell::focus(std::string_view label) {
    core::require_main_thread();
    return act_on(gtk_window(label), label, [](GtkWindow* window) { gtk_window_present(window); });
}

// The result is in physical pixels: at scale 2, a frame of 400 by 300 GTK units gives 800 by 600.
std::optional<Size> Shell::outer_size(std::string_view label) const {
    core::require_main_thread();
    Window* window = find(label);
    if (!window)
        return std::nullopt;
    int scale = window_scale(window->window);
    GdkWindow* native = gtk_widget_get_window(window->window);
    // The window manager's frame can be measured only while the window is mapped. Before that
    // GTK's own size is used, which leaves out a title bar the window manager would add.
    if (native && gtk_widget_get_mapped(window->window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        return Size{frame.width * scale, frame.height * scale};
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window->window), &width, &height);
    return Size{width * scale, height * scale};
}

// Takes physical pixels and gives GTK its own units, by whole-number division: at scale 2, the
// point 300, 200 becomes 150, 100.
core::Result<void> Shell::move(std::string_view label, int x, int y) {
    core::require_main_thread();
    return act_on(gtk_window(label), label, [x, y](GtkWindow* window) {
        int scale = window_scale(GTK_WIDGET(window));
        gtk_window_move(window, x / scale, y / scale);
    });
}

// Empty for an unknown label, for a window without a native window yet, and on a display that is
// not X11, such as Wayland, where there is no X window id to give.
std::optional<unsigned long> Shell::native_id(std::string_view label) const {
    core::require_main_thread();
    Window* window = find(label);
    if (!window)
        return std::nullopt;
    GdkWindow* native = gtk_widget_get_window(window->window);
    if (!native || !GDK_IS_X11_WINDOW(native))
        return std::nullopt;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(native));
}

}  // namespace platform
