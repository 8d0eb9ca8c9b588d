// The two system-wide shortcuts: the user's shortcut texts parsed, registered
// with the global shortcut facility, and their presses turned into the front
// end's events "hotkey:dictate" and "hotkey:meeting".
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/x11/global_shortcuts.h"

#include <string_view>

namespace hotkeys {

using platform::x11::KeyState;
using platform::x11::Shortcut;

// Modifier names and one key name joined by "+" ("ctrl+alt+d"), each part
// trimmed and lower-cased, empty parts skipped. The error's message is the
// text the front end is told.
core::Result<Shortcut> parse_shortcut(std::string_view text);

// Hold mode: a press emits {"kind": "press"}, a release {"kind": "release"};
// otherwise a press emits {"kind": "toggle"} and a release nothing.
void on_dictate_hotkey(const core::App& app, bool hold_mode, KeyState state);
// A press emits "hotkey:meeting" with {}; a release nothing.
void on_meeting_hotkey(const core::App& app, KeyState state);

struct HotkeyRegistration {
    bool dictate = false;
    bool meeting = false;  // also true when the meeting text is blank

    bool operator==(const HotkeyRegistration&) const = default;
    core::Json to_json() const;
};

// Replaces every shortcut with the two given. Fails only when the old ones
// cannot be released; a text that does not parse or cannot be registered
// gives false for its flag.
core::Result<HotkeyRegistration> set_hotkeys(const core::App& app,
                                             platform::x11::GlobalShortcuts& shortcuts,
                                             std::string_view dictate, std::string_view meeting,
                                             bool hold_mode);

// Releases every shortcut until the next set_hotkeys.
core::Result<void> suspend_hotkeys(platform::x11::GlobalShortcuts& shortcuts);

}  // namespace hotkeys
