// Where the shortcut presses and the tray's dictation and meeting entries go:
// as "hotkey:dictate" and "hotkey:meeting" to the main page while one is
// loaded. While none is (its web process ended, or it loads again and does
// not listen yet), a press that would stop what records is carried out by
// the back end, as the page would have: any recording for the meeting
// shortcut, a dictation for the dictation shortcut's toggle or release. Any
// other press (a start) is dropped with a log line. A stop sent to a page
// that is lost before it carried it out is carried out by the back end too.
#pragma once

#include "core/app.h"
#include "core/json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace hotkeys {

enum class Recording { None, Dictation, Meeting };

struct ShortcutRoute {
    // A main page listens to the shortcut events: set once it has asked what
    // records (after registering its listeners), cleared when it is lost.
    std::atomic<bool> page_ready{false};
    // What records now, and its capture id (0 for none); filled in at set-up.
    std::function<Recording()> recording;
    std::function<std::uint64_t()> recording_id;
    // The capture a press that stops it was last sent to the page for (0
    // for none).
    std::atomic<std::uint64_t> stop_sent_for{0};
    // Stops what records, in the back end; filled in at set-up.
    std::function<void()> stop_recording;
};

// Whether the shortcut event `event` with `kind` ("press", "release",
// "toggle"; none for the meeting shortcut) stops what records.
bool stops_recording(std::string_view event, std::string_view kind, Recording recording);

// The main page is lost: no page listens any more, and a stop sent to it
// for the capture that still records is carried out here.
void page_lost(ShortcutRoute& route);

// Sends the shortcut event to the main page, or carries it out without one.
// Without a managed ShortcutRoute the event is always sent. Main thread.
void send_shortcut(const core::App& app, std::string_view event, const core::Json& payload);

}  // namespace hotkeys
