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

namespace {

// The web process's memory limit and how often it is checked. WebKit weighs
// the process by its anonymous private memory: about 36 MB while the three
// pages load, 19 MB once that is released, mid-20s through a run of
// dictations, mid-30s through a long meeting. Each time it climbs past 60 %
// of the limit, WebKit drops its caches and compiled script, collects all its
// script garbage and gives free memory back to the system: after start-up
// and during and after meetings, but not after every dictation.
constexpr unsigned kWebProcessMemoryLimitMb = 48;
constexpr double kWebProcessStrictShare = 0.6;
constexpr double kMemoryPollSeconds = 10.0;

}  // namespace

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
    // The web process serves three small pages of an app, not a browser's
    // tabs: past its working size it gives memory back (a garbage collection,
    // cache purges) instead of keeping what a burst of events left behind.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    // The strict threshold first: a conservative one is refused unless it is
    // below the strict one already set (0.5 by default).
    webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebProcessStrictShare);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0.0);  // never killed
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    web->context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // Only the embedded pages are ever shown: nothing is worth caching.
    webkit_web_context_set_cache_model(web->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (!context_.web_extensions_dir.empty()) {
        webkit_web_context_set_web_extensions_directory(web->context,
                                                        context_.web_extensions_dir.c_str());
    }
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
