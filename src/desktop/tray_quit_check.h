// The check in front of the ways the application ends itself without the
// user's explicit confirmation (the tray's "Quit ORVEL", an update install):
// a stopped meeting whose transcript is still being finished, a meeting
// still recording, or unsaved work a page holds, holds them up, and the
// front end is asked first with "app:quit-requested". Log target
// halvorn::tray.
#pragma once

#include "core/app.h"
#include "core/json.h"
#include "desktop/pending_work.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tray {

enum class TrayAction { Quit, Update };

// "Quit" or "Update" (log lines).
std::string_view action_display(TrayAction action);
// "quit" or "update" (the payload's `action`).
std::string_view action_json(TrayAction action);

// The stopped meetings whose text is still being finished: the seconds of
// audio still owed, summed; the estimate until all are done (none unless
// every session has one); the sessions' ids in the order of the finishing
// list.
struct FinishingSummary {
    float pending_secs = 0;
    std::optional<float> eta_secs;
    std::vector<std::uint64_t> sessions;
};

// What the check reads from the layers above it, registered at set-up.
struct QuitCheckHooks {
    // The finishing sessions, after dropping those whose task has ended.
    std::function<FinishingSummary()> finishing;
    // Whether a meeting is still recording.
    std::function<bool()> meeting_recording;
    // Show, un-minimise and focus the main window.
    std::function<void()> show_main_window;
    // The unsaved work the pages hold.
    std::function<std::vector<PendingWork>()> pending;
};

// Managed on the application handle; a missing hook counts as "nothing".
void register_quit_check(core::App& app, QuitCheckHooks hooks);

// The payload of "app:quit-requested": pendingSecs, etaSecs (null when absent
// or not finite), sessions, action, recording, pending (the unsaved work).
core::Json quit_request_payload(const FinishingSummary& finishing, bool recording,
                                const std::vector<PendingWork>& pending, TrayAction action);

// True when the caller must wait because the front end has been asked first;
// false when nothing is being finished, recorded or left unsaved and the
// caller may go on.
bool request_quit(core::App& app, TrayAction action);

}  // namespace tray
