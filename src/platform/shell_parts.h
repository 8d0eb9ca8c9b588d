// The shell's own pieces, shared by its source files and by no caller: the
// web state every view shares, one window's state, and the GTK and WebKit
// signal handlers a window is connected to, each defined in the file of the
// concern it serves.
#pragma once

#include "platform/asset_server.h"
#include "platform/opener.h"
#include "platform/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kShellTarget = "halvorn::platform::shell";

struct Shell::WebState {
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    WebKitWebView* first_view = nullptr;  // the others share its web process
    AssetServer assets;
    SystemOpener opener;

    explicit WebState(AssetServer server) : assets(std::move(server)) {}
    ~WebState() {
        if (settings)
            g_object_unref(settings);
        if (context)
            g_object_unref(context);
    }
};

struct Shell::Window {
    Shell* shell;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<std::string> dragged_paths;
    std::function<void()> on_close_request;
    std::function<void()> on_page_lost;
    int pages_committed = 0;
    // The web process ended and the page was told lost; the reload's commit
    // is no second loss.
    bool reload_after_end = false;
};

// The handlers create_window connects, with access to the shell's internals.
struct ShellCallbacks {
    // The page bridge (shell_bridge.cpp).
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    // Where a page may go (shell_navigation.cpp).
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    // Closing a window (shell_window_create.cpp).
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    // Files dropped on a window (shell_drop.cpp).
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                      GtkSelectionData* data, guint, guint, gpointer user);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user);
};

}  // namespace platform
