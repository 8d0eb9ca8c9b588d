#include "platform/shell.h"

#include "core/json_dump.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "platform/app_origin.h"
#include "platform/asset_server.h"
#include "platform/automation.h"
#include "platform/bridge_protocol.h"
#include "platform/bridge_script.h"
#include "platform/drop_paths.h"
#include "platform/opener.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace platform {

namespace {

constexpr const char* kTarget = "halvorn::platform::shell";
constexpr const char* kEmitBody = "return window.__ORVEL__.__emit(name, JSON.parse(payload));";
constexpr const char* kDropEvent = "shell:drag-drop";

core::AppError window_not_found(std::string_view label) {
    return core::AppError::format("window {} not found", label);
}

// A reply the page waits for. Replies are sent and released on the main thread.
struct PendingReply {
    PendingReply(Shell* owner, WebKitScriptMessageReply* held) : shell(owner), reply(held) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    Shell* shell;
    WebKitScriptMessageReply* reply;
    bool done = false;

    ~PendingReply() {
        if (shell->on_main_thread()) {
            webkit_script_message_reply_unref(reply);
        } else {
            shell->run_on_main([reply = reply] { webkit_script_message_reply_unref(reply); });
        }
    }
};

// The script context reply values are made in (they are copied into the page).
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

void send_now(PendingReply& pending, const std::string& text) {
    if (pending.done)
        return;
    pending.done = true;
    JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

core::Responder reply_to(std::shared_ptr<PendingReply> pending) {
    return core::Responder([pending = std::move(pending)](core::Answer answer) mutable {
        std::string text = encode_bridge_reply(answer);
        Shell* shell = pending->shell;
        if (shell->on_main_thread()) {
            send_now(*pending, text);
            pending.reset();
        } else {
            shell->run_on_main([pending = std::move(pending), text = std::move(text)] {
                send_now(*pending, text);
            });
        }
    });
}

}  // namespace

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
};

// GTK and WebKit signal handlers, with access to the shell's internals.
struct ShellCallbacks {
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* web = static_cast<Shell::WebState*>(data);
        AssetResponse response;
        if (is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
            response = web->assets.serve(webkit_uri_scheme_request_get_path(request));
        } else {
            response = AssetResponse{404, "text/plain", "Not Found", {}};
        }
        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* reply =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
        webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
        webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(reply, headers);
        webkit_uri_scheme_request_finish_with_response(request, reply);
        g_object_unref(reply);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* window = static_cast<Shell::Window*>(data);
        auto pending =
            std::make_shared<PendingReply>(window->shell, webkit_script_message_reply_ref(reply));
        const char* uri = webkit_web_view_get_uri(window->view);
        if (!uri || !is_app_uri(uri)) {
            LOG_WARN(kTarget, "refused a call from {} in window {}", uri ? uri : "(no page)",
                     window->label);
            reply_to(pending)(
                core::Answer::rejected("calls are only accepted from the app's pages"));
            return TRUE;
        }
        if (!jsc_value_is_string(value)) {
            reply_to(pending)(core::Answer::rejected("invalid bridge message: not a text"));
            return TRUE;
        }
        char* text = jsc_value_to_string(value);
        std::string message(text);
        g_free(text);
        window->shell->handle_message(*window, std::move(message), reply_to(pending));
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* window = static_cast<Shell::Window*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        bool clicked = webkit_navigation_action_get_navigation_type(action) ==
                       WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        if (clicked && is_external_link(target)) {
            if (auto opened = window->shell->web_->opener.open_url(target); !opened) {
                LOG_WARN(kTarget, "opening {} failed: {}", target, opened.error().message());
            }
        } else {
            LOG_WARN(kTarget, "refused navigation of window {} to {}", window->label, target);
        }
        return TRUE;
    }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer data) {
        auto* window = static_cast<Shell::Window*>(data);
        LOG_WARN(kTarget, "the web process of window {} ended; reloading", window->label);
        webkit_web_view_reload(view);
    }

    static void on_emit_done(GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value)
            g_object_unref(value);
        g_clear_error(&error);  // a page that is not loaded yet misses the event
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<Shell::Window*>(data);
        // Without a close handler of its own, closing a window ends the application.
        if (window->on_close_request) {
            window->on_close_request();
        } else {
            window->shell->exit(0);
        }
        return TRUE;
    }

    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                      GtkSelectionData* data, guint, guint, gpointer user) {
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

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
        auto* window = static_cast<Shell::Window*>(user);
        if (!window->dragged_paths.empty()) {
            core::Json payload = core::Json::object();
            payload["paths"] = window->dragged_paths;
            window->shell->emit_to(window->label, kDropEvent, payload);
            window->dragged_paths.clear();
        }
        return FALSE;  // the page gets its own drop events too
    }
};

Shell::Shell(ShellContext context)
    : context_(std::move(context)), main_thread_(std::this_thread::get_id()) {}

Shell::~Shell() {
    for (auto& window : windows_) {
        if (window->window)
            gtk_widget_destroy(window->window);
    }
    if (loop_)
        g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

Shell::Window* Shell::find(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label == label)
            return window.get();
    }
    return nullptr;
}

GtkWindow* Shell::gtk_window(std::string_view label) const {
    Window* window = find(label);
    return window ? GTK_WINDOW(window->window) : nullptr;
}

core::Result<void> Shell::ensure_web_context() {
    if (web_)
        return core::Ok{};
    auto data_dir = ORVEL_TRY(paths::app_data_dir());
    auto web =
        std::make_unique<WebState>(AssetServer(context_.assets, context_.content_security_policy));
    std::string base = (data_dir / "webview").string();
    std::string cache = (data_dir / "webview-cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web->context, scheme.c_str(),
                                           &ShellCallbacks::on_scheme_request, web.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    web->settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(web->settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(web->settings, FALSE);
    if (context_.automation) {
        allow_automation(web->context, context_.product_name, context_.version,
                         AutomationHooks{[this]() -> WebKitWebView* {
                                             Window* main = find("main");
                                             return main ? main->view : nullptr;
                                         },
                                         [this] { exit(0); }});
    }
    web_ = std::move(web);
    return core::Ok{};
}

core::Result<void> Shell::create_window(const WindowSpec& spec) {
    if (find(spec.label))
        return core::AppError::format("a window labelled {} already exists", spec.label);
    ORVEL_TRY_VOID(ensure_web_context());

    auto window = std::make_unique<Window>();
    window->shell = this;
    window->label = spec.label;
    window->on_close_request = spec.on_close_request;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(&ShellCallbacks::on_message), window.get());
    std::string allowed = app_page_url("*");
    const char* allow_list[] = {allowed.c_str(), nullptr};
    std::string script(kBridgeScript);
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    GObject* view_object;
    if (web_->first_view) {
        view_object =
            G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", web_->first_view,
                                  "user-content-manager", content, "settings", web_->settings,
                                  "is-controlled-by-automation", context_.automation, nullptr));
    } else {
        view_object =
            G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_->context,
                                  "user-content-manager", content, "settings", web_->settings,
                                  "is-controlled-by-automation", context_.automation, nullptr));
    }
    g_object_unref(content);
    window->view = WEBKIT_WEB_VIEW(view_object);
    if (!web_->first_view)
        web_->first_view = window->view;

    g_signal_connect(window->view, "decide-policy", G_CALLBACK(&ShellCallbacks::on_decide_policy),
                     window.get());
    g_signal_connect(window->view, "web-process-terminated",
                     G_CALLBACK(&ShellCallbacks::on_web_process_terminated), window.get());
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
    gtk_window_set_accept_focus(gtk, spec.focusable);
    gtk_window_set_focus_on_map(gtk, spec.focusable);
    gtk_window_set_skip_taskbar_hint(gtk, !spec.in_taskbar);
    gtk_window_set_skip_pager_hint(gtk, !spec.in_taskbar);
    if (spec.centred)
        gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(top);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (rgba && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(top, rgba);
            gtk_widget_set_app_paintable(top, TRUE);
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(window->view, &clear);
        }
    }
    g_signal_connect(top, "delete-event", G_CALLBACK(&ShellCallbacks::on_delete), window.get());
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
    gtk_widget_show(GTK_WIDGET(window->view));
    gtk_widget_realize(top);

    webkit_web_view_load_uri(window->view, app_page_url(spec.page).c_str());
    windows_.push_back(std::move(window));
    return core::Ok{};
}

void Shell::handle_message(Window& window, std::string text, core::Responder respond) {
    auto request = parse_bridge_request(text);
    if (!request) {
        respond(core::Answer::rejected(std::string(request.error().message())));
        return;
    }
    if (request->kind == BridgeRequest::Kind::Command) {
        // The responder is kept here too, to answer a name the table does not know.
        auto shared = std::make_shared<core::Responder>(std::move(respond));
        core::Invocation invocation{
            request->name, std::move(request->args), window.label,
            core::Responder([shared](core::Answer a) { (*shared)(std::move(a)); })};
        if (!on_command_ || !on_command_(std::move(invocation))) {
            (*shared)(core::Answer::rejected(core::command_not_found_text(request->name)));
        }
        return;
    }
    if (!context_.permissions.contains(request->name)) {
        LOG_WARN(kTarget, "refused {} from window {}", request->name, window.label);
        respond(core::Answer::rejected(fmt::format("{} not allowed", request->name)));
        return;
    }
    for (auto& [name, handler] : facilities_) {
        if (name == request->name) {
            handler(
                FacilityCall{*this, window.label, std::move(request->args), std::move(respond)});
            return;
        }
    }
    respond(core::Answer::rejected(fmt::format("{} not available", request->name)));
}

void Shell::deliver(Window& window, const std::string& event, const std::string& payload_text) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload",
                          g_variant_new_string(payload_text.c_str()));
    webkit_web_view_call_async_javascript_function(
        window.view, kEmitBody, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        &ShellCallbacks::on_emit_done, nullptr);
}

void Shell::emit(std::string_view event, const core::Json& payload) {
    run_on_main(
        [this, event = core::unicode::to_valid_utf8(event), text = core::dump_json(payload)] {
            for (auto& window : windows_)
                deliver(*window, event, text);
        });
}

void Shell::emit_to(std::string_view label, std::string_view event, const core::Json& payload) {
    run_on_main([this, label = std::string(label), event = core::unicode::to_valid_utf8(event),
                 text = core::dump_json(payload)] {
        if (Window* window = find(label))
            deliver(*window, event, text);
    });
}

void Shell::exit(int code) {
    run_on_main([this, code] {
        exit_code_ = code;
        if (on_run_event_)
            on_run_event_(RunEvent::ExitRequested);
        if (loop_)
            g_main_loop_quit(static_cast<GMainLoop*>(loop_));
    });
}

core::Result<int> Shell::run() {
    if (setup_) {
        if (auto done = setup_(*this); !done)
            return std::move(done).error();
    }
    if (instance_)
        instance_->listen(on_second_start_);
    // A session that ends stops the application the same way app_quit does,
    // so that pending settings are written.
    auto on_signal = [](gpointer self) -> gboolean {
        static_cast<Shell*>(self)->exit(0);
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, on_signal, this);
    guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(static_cast<GMainLoop*>(loop_));
    g_source_remove(term);
    g_source_remove(interrupt);
    if (on_run_event_)
        on_run_event_(RunEvent::Exit);
    return exit_code_;
}

bool Shell::exists(std::string_view label) const {
    return find(label) != nullptr;
}

core::Result<void> Shell::show(std::string_view label) {
    Window* window = find(label);
    if (!window)
        return window_not_found(label);
    gtk_widget_show(window->window);
    return core::Ok{};
}

core::Result<void> Shell::hide(std::string_view label) {
    Window* window = find(label);
    if (!window)
        return window_not_found(label);
    gtk_widget_hide(window->window);
    return core::Ok{};
}

core::Result<void> Shell::unminimize(std::string_view label) {
    Window* window = find(label);
    if (!window)
        return window_not_found(label);
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return core::Ok{};
}

core::Result<void> Shell::focus(std::string_view label) {
    Window* window = find(label);
    if (!window)
        return window_not_found(label);
    gtk_window_present(GTK_WINDOW(window->window));
    return core::Ok{};
}

namespace {

Monitor physical(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                   static_cast<double>(scale)};
}

int window_scale(GtkWidget* widget) {
    return gtk_widget_get_scale_factor(widget);
}

}  // namespace

std::optional<Monitor> Shell::monitor_of(std::string_view label) const {
    Window* window = find(label);
    if (!window)
        return std::nullopt;
    GdkWindow* native = gtk_widget_get_window(window->window);
    if (!native)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (!monitor)
        return std::nullopt;
    return physical(monitor);
}

std::optional<Monitor> Shell::primary_monitor() const {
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

std::optional<Size> Shell::outer_size(std::string_view label) const {
    Window* window = find(label);
    if (!window)
        return std::nullopt;
    int scale = window_scale(window->window);
    GdkWindow* native = gtk_widget_get_window(window->window);
    if (native && gtk_widget_get_mapped(window->window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        return Size{frame.width * scale, frame.height * scale};
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window->window), &width, &height);
    return Size{width * scale, height * scale};
}

core::Result<void> Shell::move(std::string_view label, int x, int y) {
    Window* window = find(label);
    if (!window)
        return window_not_found(label);
    int scale = window_scale(window->window);
    gtk_window_move(GTK_WINDOW(window->window), x / scale, y / scale);
    return core::Ok{};
}

std::optional<unsigned long> Shell::native_id(std::string_view label) const {
    Window* window = find(label);
    if (!window)
        return std::nullopt;
    GdkWindow* native = gtk_widget_get_window(window->window);
    if (!native || !GDK_IS_X11_WINDOW(native))
        return std::nullopt;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(native));
}

ShellBuilder& ShellBuilder::facility(std::string name, FacilityHandler handler) {
    facilities_.emplace_back(std::move(name), std::move(handler));
    return *this;
}

ShellBuilder& ShellBuilder::on_second_start(std::function<void(SecondStart)> callback) {
    on_second_start_ = std::move(callback);
    return *this;
}

ShellBuilder& ShellBuilder::setup(std::function<core::Result<void>(Shell&)> hook) {
    setup_ = std::move(hook);
    return *this;
}

ShellBuilder& ShellBuilder::commands(std::function<bool(core::Invocation)> handler) {
    commands_ = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::on_run_event(std::function<void(RunEvent)> handler) {
    on_run_event_ = std::move(handler);
    return *this;
}

core::Result<ShellBuilder::Built> ShellBuilder::build(ShellContext context,
                                                      const SecondStart& self) {
    auto folder = ORVEL_TRY(SingleInstance::default_folder(context.identifier));
    auto guard = ORVEL_TRY(SingleInstance::acquire(folder, self));
    if (std::holds_alternative<SingleInstance::HandedOver>(guard))
        return Built(HandedOver{});

    // The windows are placed by position, which only X11 allows.
    gdk_set_allowed_backends("x11");
    g_set_prgname(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return core::AppError(
            "cannot open the display: Orvel needs a desktop session (DISPLAY is not set or not "
            "reachable)");
    }

    std::unique_ptr<Shell> shell(new Shell(std::move(context)));
    shell->instance_ = std::move(std::get<0>(guard));
    shell->on_second_start_ = std::move(on_second_start_);
    shell->setup_ = std::move(setup_);
    shell->on_command_ = std::move(commands_);
    shell->on_run_event_ = std::move(on_run_event_);
    Shell* raw = shell.get();
    shell->facilities_.emplace_back("event.emit", [raw](FacilityCall call) {
        auto event = call.args.find("event");
        if (event == call.args.end() || !event->is_string()) {
            call.respond(
                core::Answer::rejected("invalid args `event` for event.emit: missing text"));
            return;
        }
        auto payload = call.args.find("payload");
        raw->emit(event->get<std::string>(), payload == call.args.end() ? core::Json() : *payload);
        call.respond(core::Answer::success(nullptr));
    });
    shell->facilities_.emplace_back("app.version", [raw](FacilityCall call) {
        call.respond(core::Answer::success(raw->context().version));
    });
    for (auto& facility : facilities_)
        shell->facilities_.push_back(std::move(facility));
    return Built(std::move(shell));
}

}  // namespace platform
