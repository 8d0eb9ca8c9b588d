/*
 * Decides whether a quit or an update may go ahead, from what the registered hooks report about
 * finishing sessions, a running recording and unsaved work. If one of them reports something,
 * request_quit logs a reason, shows the main window, emits the event and returns true.
 * register_quit_check has to run first: without the managed hooks each request passes at once.
 */
#include "desktop/tray_quit_check.h"

#include "core/float_format.h"
#include "core/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <memory>

namespace tray {

namespace {

constexpr const char* kTrayQuitCheckLog = "halvorn::tray";

}  // namespace

std::string_view action_display(TrayAction action) {
    return action == TrayAction::Quit ? "Quit" : "Update";
}

std::string_view action_json(TrayAction action) {
    return action == TrayAction::Quit ? "quit" : "update";
}

void register_quit_check(core::App& app, QuitCheckHooks hooks) {
    app.manage(std::make_shared<QuitCheckHooks>(std::move(hooks)));
}

core::Json quit_request_payload(const FinishingSummary& finishing, bool recording,
                                const std::vector<PendingWork>& pending, TrayAction action) {
    core::Json payload = core::Json::object();
    payload["pendingSecs"] = core::json_float(finishing.pending_secs);
    payload["etaSecs"] = finishing.eta_secs ? core::json_float(*finishing.eta_secs) : nullptr;
    payload["sessions"] = finishing.sessions;
    payload["action"] = action_json(action);
    payload["recording"] = recording;
    // Set to an array first, so that no unsaved work gives [] and not a missing key.
    payload["pending"] = core::Json::array();
    for (const auto& work : pending)
        payload["pending"].push_back(work.to_json());
    return payload;
}

bool request_quit(core::App& app, TrayAction action) {
    auto hooks = app.state<QuitCheckHooks>();
    if (!hooks)
        return false;
    // Each hook is read once, so the decision, the log line and the payload describe the same
    // moment.
    FinishingSummary finishing = hooks->finishing ? hooks->finishing() : FinishingSummary{};
    bool recording = hooks->meeting_recording && hooks->meeting_recording();
    std::vector<PendingWork> pending =
        hooks->pending ? hooks->pending() : std::vector<PendingWork>{};
    // The session list decides, not the seconds: a session with pending_secs at 0 still holds up
    // the quit.
    if (finishing.sessions.empty() && !recording && pending.empty())
        return false;

    // The log names just the first reason in this order, while the payload carries all three. A
    // running recording with two unsaved pieces is logged as recording, yet both pieces are sent.
    if (!finishing.sessions.empty()) {
        LOG_INFO(kTrayQuitCheckLog,
                 "{} asked while a meeting finishes ({:.0f}s owed, sessions [{}]); asking first",
                 action_display(action), finishing.pending_secs,
                 fmt::join(finishing.sessions, ", "));
    } else if (recording) {
        LOG_INFO(kTrayQuitCheckLog, "{} asked while a meeting records; asking first",
                 action_display(action));
    } else {
        LOG_INFO(kTrayQuitCheckLog, "{} asked while {} piece(s) of work are unsaved; asking first",
                 action_display(action), pending.size());
    }
    if (hooks->show_main_window)
        hooks->show_main_window();
    // The quit is held either way; the user can ask again.
    (void)app.emit_caught("app:quit-requested",
                          quit_request_payload(finishing, recording, pending, action));
    return true;
}

}  // namespace tray
