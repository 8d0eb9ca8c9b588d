/*
 * Renders the application's drawing once per size and gives GTK the resulting pixbufs as its
 * default icon list.
 */
#include "platform/tray/window_icon.h"

#include "core/main_thread.h"
#include "platform/tray/tray_images.h"

#include <gtk/gtk.h>

namespace platform::tray {

namespace {

// 16 x 16 first: the size of a window's title bar icon.
constexpr int kSizes[] = {16, 32, 48, 64, 128};

GdkPixbuf* app_icon_pixbuf(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / 32.0, size / 32.0);
    draw_app_icon(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

}  // namespace

void set_default_window_icon() {
    core::require_main_thread();
    GList* icons = nullptr;
    for (int size : kSizes) {
        // A size whose pixbuf cannot be made is left out, and the others are still used.
        if (GdkPixbuf* pixbuf = app_icon_pixbuf(size))
            icons = g_list_append(icons, pixbuf);
    }
    gtk_window_set_default_icon_list(icons);
    // GTK keeps its own references, so the ones made here are dropped together with the list
    // nodes.
    g_list_free_full(icons, g_object_unref);
}

}  // namespace platform::tray
