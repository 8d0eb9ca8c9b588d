/*
 * Turns two shortcut texts into registered global shortcuts, and their key events into events for
 * the front end. A text is split into modifiers and one key, and the key goes from its name to a
 * W3C code and on to a keysym. Registering starts by releasing what was there before; then each
 * shortcut is tried by itself, so a failure of one becomes a false flag and does not stop the
 * other. The handlers leave delivery to send_shortcut.
 */
#include "input/hotkeys.h"

#include "core/log.h"
#include "core/unicode.h"
#include "input/shortcut_route.h"

#include <glib.h>

#include <optional>
#include <utility>

namespace hotkeys {

namespace {

constexpr const char* kHotkeysLog = "halvorn::hotkeys";

// The length is passed because a string_view need not end in a null. GLib returns a new buffer,
// copied here and then freed.
std::string lower_case(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result(lowered);
    g_free(lowered);
    return result;
}

// Several names share a modifier: "option" is Alt, while "cmd", "win" and "meta" are Super. The
// name must already be in lower case.
std::optional<unsigned> modifier_named(std::string_view name) {
    using namespace platform::x11;
    static constexpr std::pair<std::string_view, unsigned> kModifiers[] = {
        {"alt", kAlt},     {"option", kAlt},    {"ctrl", kControl}, {"control", kControl},
        {"shift", kShift}, {"meta", kSuper},    {"super", kSuper},  {"cmd", kSuper},
        {"win", kSuper},   {"command", kSuper},
    };
    for (const auto& [modifier_name, modifier] : kModifiers) {
        if (name == modifier_name)
            return modifier;
    }
    return std::nullopt;
}

// The W3C code value a key name stands for, before the facility is asked.
std::optional<std::string> code_named(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"tab", "Tab"},     {"esc", "Escape"},    {"escape", "Escape"},
        {"del", "Delete"},  {"delete", "Delete"}, {"space", "Space"},
        {"enter", "Enter"}, {"return", "Enter"},  {"backspace", "Backspace"},
    };
    // Letters and digits are built by rule: "d" gives "KeyD" and "7" gives "Digit7".
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return "Key" + std::string(1, static_cast<char>(name[0] - 'a' + 'A'));
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return "Digit" + std::string(name);
    for (const auto& [key_name, code] : kNamed) {
        if (name == key_name)
            return std::string(code);
    }
    // A lone "f" was already taken as a letter above. The number's range is not checked here: "f5"
    // gives "F5", and "f99" gives "F99", which is left to keysym_for_code to accept or refuse.
    if (name.size() > 1 && name[0] == 'f' &&
        name.find_first_not_of("0123456789", 1) == std::string_view::npos)
        return "F" + std::string(name.substr(1));
    return std::nullopt;
}

// The two errors mark different steps: a name with no code here, or a code for which the platform
// has no keysym.
core::Result<unsigned long> key_named(const std::string& name) {
    auto code = code_named(name);
    if (!code)
        return core::AppError::format("unsupported key: {}", name);
    auto keysym = platform::x11::keysym_for_code(*code);
    if (!keysym)
        return core::AppError::format("bad key {}", name);
    return *keysym;
}

// Parses and registers one shortcut; false (with a WARN line) when either
// fails.
bool register_one(platform::x11::GlobalShortcuts& shortcuts, std::string_view which,
                  std::string_view text, platform::x11::GlobalShortcuts::Handler handler) {
    auto shortcut = parse_shortcut(text);
    if (!shortcut) {
        LOG_WARN(kHotkeysLog, "{} hotkey could not be parsed ({}): {}", which, text,
                 shortcut.error().message());
        return false;
    }
    if (auto registered = shortcuts.register_shortcut(*shortcut, std::move(handler)); !registered) {
        LOG_WARN(kHotkeysLog, "{} hotkey '{}' could not be registered (taken by another app?): {}",
                 which, text, registered.error().message());
        return false;
    }
    return true;
}

}  // namespace

// Parts may come in any order, and a repeated modifier changes nothing. "Ctrl + Alt+D" gives
// "ctrl" and "alt", whose bits are combined, then "d", which becomes the keysym for "KeyD".
core::Result<Shortcut> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    bool has_key = false;
    std::size_t start = 0;
    // The last part has no "+" after it, so `end` becomes the text's size and `start` one more,
    // which ends the loop. An empty text yields one empty part and then the error for a missing
    // key.
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string part = lower_case(core::unicode::trim(text.substr(start, end - start)));
        start = end + 1;
        if (part.empty())
            continue;
        if (auto modifier = modifier_named(part)) {
            shortcut.modifiers |= *modifier;
            continue;
        }
        // A second key is refused even when it repeats the first, as in "a+a".
        if (has_key)
            return core::AppError::format("shortcut has multiple keys: {}", text);
        shortcut.keysym = ORVEL_TRY(key_named(part));
        has_key = true;
    }
    if (!has_key)
        return core::AppError::format("no key in shortcut: {}", text);
    return shortcut;
}

// `kind` stays null in one case, a release outside hold mode, and then nothing is sent.
void on_dictate_hotkey(const core::App& app, bool hold_mode, KeyState state) {
    const char* kind = nullptr;
    if (hold_mode)
        kind = state == KeyState::Pressed ? "press" : "release";
    else if (state == KeyState::Pressed)
        kind = "toggle";
    if (!kind)
        return;
    core::Json payload = core::Json::object();
    payload["kind"] = kind;
    send_shortcut(app, "hotkey:dictate", payload);
}

void on_meeting_hotkey(const core::App& app, KeyState state) {
    if (state == KeyState::Pressed)
        send_shortcut(app, "hotkey:meeting", core::Json::object());
}

core::Json HotkeyRegistration::to_json() const {
    core::Json json = core::Json::object();
    json["dictate"] = dictate;
    json["meeting"] = meeting;
    return json;
}

core::Result<HotkeyRegistration> set_hotkeys(const core::App& app,
                                             platform::x11::GlobalShortcuts& shortcuts,
                                             std::string_view dictate, std::string_view meeting,
                                             bool hold_mode) {
    // The old shortcuts go first, so that a combination used again, or swapped between the two,
    // does not collide with its own earlier registration.
    ORVEL_TRY_VOID(shortcuts.unregister_all());
    HotkeyRegistration registration;
    // The hold mode is copied into the handler, so changing it takes another set_hotkeys call. The
    // app is captured by reference and must outlive the registration.
    registration.dictate = register_one(
        shortcuts, "dictate", dictate,
        [&app, hold_mode](KeyState state) { on_dictate_hotkey(app, hold_mode, state); });
    // A blank text means that no meeting shortcut is wanted, which counts as success and registers
    // nothing.
    if (core::unicode::trim(meeting).empty()) {
        registration.meeting = true;
    } else {
        registration.meeting = register_one(shortcuts, "meeting", meeting, [&app](KeyState state) {
            on_meeting_hotkey(app, state);
        });
    }
    LOG_INFO(kHotkeysLog, "shortcuts registered (dictate {}, meeting {}, hold mode {})",
             registration.dictate, registration.meeting, hold_mode);
    return registration;
}

core::Result<void> suspend_hotkeys(platform::x11::GlobalShortcuts& shortcuts) {
    return shortcuts.unregister_all();
}

}  // namespace hotkeys
