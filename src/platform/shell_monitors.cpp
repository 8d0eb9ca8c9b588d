// The monitors a window can be on, in physical pixels.
#include "platform/shell.h"

#include "core/main_thread.h"
#include "platform/shell_parts.h"

namespace platform {

namespace {

// GDK gives monitor geometry in logical pixels, so position and size are both multiplied by the
// whole-number scale factor: 1920x1080 at x 1920 with scale 2 becomes 3840x2160 at x 3840. Both
// lookups pass their GdkMonitor through here. They run on the main thread and return nullopt when
// there is no monitor to report.
Monitor physical(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                   static_cast<double>(scale)};
}

}  // namespace

std::optional<Monitor> Shell::monitor_of(std::string_view label) const {
    core::require_main_thread();
    Window* window = find(label);
    if (!window)
        return std::nullopt;
    // The GdkWindow exists only once the widget is realized; until then no monitor can be told.
    GdkWindow* native = gtk_widget_get_window(window->window);
    if (!native)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (!monitor)
        return std::nullopt;
    return physical(monitor);
}

std::optional<Monitor> Shell::primary_monitor() const {
    core::require_main_thread();
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);  // no monitor is marked primary
    }
    if (!monitor)
        return std::nullopt;
    return physical(monitor);
}

}  // namespace platform
