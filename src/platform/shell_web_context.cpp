// The one web context every window's view shares, made with the first window:
// website data kept under the app data folder, the app's scheme, settings,
// and WebDriver control when the shell was started for it.
#include "platform/shell.h"

#include "core/main_thread.h"
#include "core/paths.h"
#include "platform/app_scheme.h"
#include "platform/automation.h"
#include "platform/shell_parts.h"

namespace platform {

core::Result<void> Shell::ensure_web_context() {
    core::require_main_thread();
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
    register_app_scheme(web->context, web->assets);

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

}  // namespace platform
