// A small GTK program for the typing tests: one window with a text view that
// has the focus. Prints {"window": <X window id>} once the window is mapped,
// then {"text": <whole text>} after every change, one JSON line each.
#include "core/json.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void print_line(const core::Json& line) {
    std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    print_line({{"text", text}});
    g_free(text);
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    print_line({{"window", gdk_x11_window_get_xid(gtk_widget_get_window(window))}});
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
    GtkWidget* view = gtk_text_view_new();
    // Wrapped: one unbroken line of many pastes would grow the view past the
    // 32767 pixels an X window can have, and the program would die of the X
    // error.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                     G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}
