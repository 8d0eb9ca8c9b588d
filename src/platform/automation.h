// WebDriver control of the windows, for end-to-end tests. A test's
// WebKitWebDriver session starts the program with the argument "--automation"
// (named in the session's browser options) and the address of the driver's
// inspector server in the environment; only then may a driver attach. A
// normal start never lets one in.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace platform {

inline constexpr const char* kAutomationArg = "--automation";

// Whether some argument after the program path is exactly "--automation".
bool automation_requested(const std::vector<std::string>& args);

struct AutomationHooks {
    // The view a new driver session drives: the main window's.
    std::function<WebKitWebView*()> main_view;
    // The driver closed that view.
    std::function<void()> on_close;
};

// Allows automation on the context and answers the driver's sessions. Views
// the driver may drive must be created with "is-controlled-by-automation".
void allow_automation(WebKitWebContext* context, const std::string& name,
                      const std::string& version, AutomationHooks hooks);

}  // namespace platform
