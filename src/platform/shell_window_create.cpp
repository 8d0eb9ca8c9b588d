// Making a window: a GTK top-level window around a web view of an app page,
// with the bridge script, its message handler and the window's signal
// handlers; closing it.
#include "platform/shell.h"

#include "core/main_thread.h"
#include "platform/app_origin.h"
#include "platform/bridge_script.h"
#include "platform/shell_parts.h"

namespace platform {

// Each signal handler gets the raw address of the `Window` record, so the record lives behind a
// `unique_ptr`: moving it into `windows_` at the end moves the pointer, not the record. A taken
// label or a failed web context returns before any widget exists.
core::Result<void> Shell::create_window(const WindowSpec& spec) {
    core::require_main_thread();
    if (find(spec.label))
        return core::AppError::format("a window labelled {} already exists", spec.label);
    ORVEL_TRY_VOID(ensure_web_context());

    auto window = std::make_unique<Window>();
    window->shell = this;
    window->label = spec.label;
    window->on_close_request = spec.on_close_request;
    window->on_page_lost = spec.on_page_lost;

    // The message handler and the bridge script must be in place before the page is loaded at the
    // end. The part of the signal name after `::` has to match the registered handler name, or no
    // message reaches `on_message`.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(&ShellCallbacks::on_message), window.get());
    // The wildcard address keeps the bridge script to the app's own pages. WebKit reads the list
    // up to the null pointer.
    std::string allowed = app_page_url("*");
    const char* allow_list[] = {allowed.c_str(), nullptr};
    std::string script(kBridgeScript);
    // Injected at document start, the bridge exists before the page's own scripts run; frames
    // inside the page do not get it.
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(bridge);

    // The first view is built on the shared context and remembered in `first_view`; later views
    // name it as their related view and take the context from it.
    GObject* view_object;
    if (web_->first_view) {
        // A related view takes the first view's automation setting: WebKit
        // refuses it as a property of its own.
        view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", web_->first_view,
                                            "user-content-manager", content, "settings",
                                            web_->settings, nullptr));
    } else {
        view_object =
            G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_->context,
                                  "user-content-manager", content, "settings", web_->settings,
                                  "is-controlled-by-automation", context_.automation, nullptr));
    }
    // The view holds its own reference to the manager from here on.
    g_object_unref(content);
    window->view = WEBKIT_WEB_VIEW(view_object);
    if (!web_->first_view)
        web_->first_view = window->view;

    g_signal_connect(window->view, "decide-policy", G_CALLBACK(&ShellCallbacks::on_decide_policy),
                     window.get());
    g_signal_connect(window->view, "web-process-terminated",
                     G_CALLBACK(&ShellCallbacks::on_web_process_terminated), window.get());
    g_signal_connect(window->view, "load-changed", G_CALLBACK(&ShellCallbacks::on_load_changed),
                     window.get());
    g_signal_connect(window->view, "drag-data-received",
                     G_CALLBACK(&ShellCallbacks::on_drag_data_received), window.get());
    g_signal_connect(window->view, "drag-drop", G_CALLBACK(&ShellCallbacks::on_drag_drop),
                     window.get());

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(top);
    window->window = top;
    if (!spec.title.empty())
        gtk_window_set_title(gtk, spec.title.c_str());
    gtk_window_set_role(gtk, spec.label.c_str());
    gtk_window_set_default_size(gtk, spec.width, spec.height);
    // GTK sizes a window that cannot be resized by its size request and not by its default size,
    // so the size is given both ways.
    if (!spec.resizable)
        gtk_widget_set_size_request(top, spec.width, spec.height);
    gtk_window_set_resizable(gtk, spec.resizable);
    if (spec.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_size->width;
        geometry.min_height = spec.min_size->height;
        gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gtk, spec.decorated);
    gtk_window_set_keep_above(gtk, spec.always_on_top);
    // A window that is not focusable neither takes the keyboard when clicked nor asks for it when
    // it appears.
    gtk_window_set_accept_focus(gtk, spec.focusable);
    gtk_window_set_focus_on_map(gtk, spec.focusable);
    gtk_window_set_skip_taskbar_hint(gtk, !spec.in_taskbar);
    gtk_window_set_skip_pager_hint(gtk, !spec.in_taskbar);
    if (spec.centred)
        gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(top);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        // Without an alpha visual and a running compositor the window stays opaque. The visual
        // must be chosen before the window is realized below, since the native window is created
        // with it.
        if (rgba && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(top, rgba);
            gtk_widget_set_app_paintable(top, TRUE);
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(window->view, &clear);
        }
    }
    g_signal_connect(top, "delete-event", G_CALLBACK(&ShellCallbacks::on_delete), window.get());
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
    // Only the view is shown; the top-level window stays hidden until `Shell::show`.
    gtk_widget_show(GTK_WIDGET(window->view));
    // Realizing creates the native window without putting it on screen, so `native_id` can already
    // answer for a window that was never shown.
    gtk_widget_realize(top);

    webkit_web_view_load_uri(window->view, app_page_url(spec.page).c_str());
    windows_.push_back(std::move(window));
    return core::Ok{};
}

// Returning TRUE stops GTK from destroying the window, so its record and widgets stay valid; what
// closing means is left to the handler, which may for example just hide it.
gboolean ShellCallbacks::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    core::require_main_thread();
    auto* window = static_cast<Shell::Window*>(data);
    // Without a close handler of its own, closing a window ends the application.
    if (window->on_close_request) {
        window->on_close_request();
    } else {
        window->shell->exit(0);
    }
    return TRUE;
}

}  // namespace platform
