// Where a window's page may go: app pages only; a link the user clicks to
// the web or mail goes to the system's handler instead. A page whose web
// process ended is loaded again; the window's owner hears of each page lost.
#include "platform/shell.h"

#include "core/log.h"
#include "core/main_thread.h"
#include "platform/app_origin.h"
#include "platform/shell_parts.h"

#include <utility>

namespace platform {

gboolean ShellCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    core::require_main_thread();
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
    bool clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (clicked && is_external_link(target)) {
        if (auto opened = window->shell->web_->opener.open_url(target); !opened) {
            LOG_WARN(kShellTarget, "opening {} failed: {}",
                     core::log::cut_to_size(target, core::log::kPageLineLimit),
                     core::log::cut_to_size(opened.error().message(), core::log::kPageLineLimit));
        }
    } else {
        LOG_WARN(kShellTarget, "refused navigation of window {} to {}", window->label,
                 core::log::cut_to_size(target, core::log::kPageLineLimit));
    }
    return TRUE;
}

void ShellCallbacks::on_web_process_terminated(WebKitWebView* view,
                                               WebKitWebProcessTerminationReason, gpointer data) {
    core::require_main_thread();
    auto* window = static_cast<Shell::Window*>(data);
    LOG_WARN(kShellTarget, "the web process of window {} ended; reloading", window->label);
    // The page is lost now; the reload's commit brings a new one and loses
    // nothing more, nor does a second end before that commit.
    if (!window->reload_after_end) {
        window->reload_after_end = true;
        if (window->on_page_lost)
            window->on_page_lost();
    }
    webkit_web_view_reload(view);
}

void ShellCallbacks::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    core::require_main_thread();
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* window = static_cast<Shell::Window*>(data);
    // The first page is the window's own; every later one replaces a page,
    // unless the page it replaces was lost with its web process already.
    const bool told = std::exchange(window->reload_after_end, false);
    if (++window->pages_committed > 1 && !told && window->on_page_lost) {
        LOG_INFO(kShellTarget, "window {} loaded its page again", window->label);
        window->on_page_lost();
    }
}

}  // namespace platform
