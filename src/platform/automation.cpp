/*
 * Lets a WebDriver session drive a view the application already has. allow_automation hangs an
 * Automation record on the web context and listens for sessions; each session that starts is told
 * the application's name and version and gets a handler for window requests, which hands out the
 * view from the main_view hook. The handlers all receive that one record as their user data.
 */
#include "platform/automation.h"

#include "core/log.h"
#include "core/main_thread.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

constexpr const char* kAutomationLog = "halvorn::platform::automation";

// Lives as long as the web context.
struct Automation {
    std::string name;
    std::string version;
    AutomationHooks hooks;
    bool watching_close = false;
};

void on_view_close(WebKitWebView*, gpointer data) {
    core::require_main_thread();
    auto* automation = static_cast<Automation*>(data);
    LOG_INFO(kAutomationLog, "the driver closed the main window");
    if (automation->hooks.on_close)
        automation->hooks.on_close();
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    core::require_main_thread();
    auto* automation = static_cast<Automation*>(data);
    WebKitWebView* view = automation->hooks.main_view ? automation->hooks.main_view() : nullptr;
    // A view can only be put under automation when it is created, so one made without that
    // property is refused here with null.
    if (!view || !webkit_web_view_is_controlled_by_automation(view)) {
        LOG_WARN(kAutomationLog, "a driver asked for a window, but none may be driven");
        return nullptr;
    }
    // The flag outlasts a session: a later one asking for the view again must not add a second
    // handler, or one close would run on_close twice.
    if (!automation->watching_close) {
        g_signal_connect(view, "close", G_CALLBACK(&on_view_close), automation);
        automation->watching_close = true;
    }
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    core::require_main_thread();
    auto* automation = static_cast<Automation*>(data);
    LOG_INFO(kAutomationLog, "a WebDriver session started: {}",
             webkit_automation_session_get_id(session));
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation->name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that cannot be read stay 0 and text after the third number is ignored: "2.5" gives 2,
    // 5, 0 and "1.4.2-beta" gives 1, 4, 2.
    std::sscanf(automation->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), automation);
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
    // The size test keeps begin() + 1 valid when args is empty.
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), kAutomationArg) != args.end();
}

void allow_automation(WebKitWebContext* context, const std::string& name,
                      const std::string& version, AutomationHooks hooks) {
    core::require_main_thread();
    auto* automation = new Automation{name, version, std::move(hooks)};
    // The context owns the record and deletes it when it is itself destroyed.
    g_object_set_data_full(G_OBJECT(context), "orvel-automation", automation,
                           [](gpointer data) { delete static_cast<Automation*>(data); });
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), automation);
    LOG_WARN(kAutomationLog, "automation allowed: a WebDriver may drive the windows");
}

}  // namespace platform
