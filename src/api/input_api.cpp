/*
 * Connects the front end's requests to the global shortcuts and to typing. Each handler reads its
 * arguments, fetches the long-lived object it needs from the application's state, calls the input
 * code and turns the outcome into JSON or a coded error. Setting and suspending shortcuts share
 * one GlobalShortcuts object, so a suspend acts on the object an earlier set used.
 */
#include "api/input_api.h"

#include "input/hotkeys.h"
#include "input/system_desktop.h"
#include "input/typing.h"
#include "platform/x11/global_shortcuts.h"

#include <memory>

namespace api::input_api {

namespace {

// The managed state of type T, made on first use (main thread only).
template <typename T>
std::shared_ptr<T> on_first_use(core::App& app) {
    auto state = app.state<T>();
    // Nothing guards the gap between this check and manage(): two threads could each make a T,
    // which is why callers must stay on the main thread.
    if (!state) {
        state = std::make_shared<T>();
        app.manage(state);
    }
    return state;
}

core::CommandResult system_set_hotkeys(core::Call& call) {
    auto dictate = call.arg<std::string>("dictate");
    auto meeting = call.arg<std::string>("meeting");
    auto hold_mode = call.arg<bool>("holdMode");
    auto shortcuts = on_first_use<platform::x11::GlobalShortcuts>(call.app());
    auto registration = hotkeys::set_hotkeys(call.app(), *shortcuts, dictate, meeting, hold_mode);
    if (!registration)
        return internal_error("hotkey_error", registration.error());
    return registration->to_json();
}

core::CommandResult system_suspend_hotkeys(core::Call& call) {
    // A suspend that comes before any set creates the object too, so there is no null case here.
    auto shortcuts = on_first_use<platform::x11::GlobalShortcuts>(call.app());
    if (auto suspended = hotkeys::suspend_hotkeys(*shortcuts); !suspended)
        return internal_error("hotkey_error", suspended.error());
    return core::Json(nullptr);
}

core::CommandResult type_text(core::Call& call) {
    auto text = call.arg<std::string>("text");
    // Goes through the public function, so the command and other callers type through the same
    // desktop object.
    auto result = type_into_focused_window(call.app(), text);
    if (!result)
        return internal_error("typing_failed", result.error());
    return result->to_json();
}

}  // namespace

core::Result<typing::TypeTextResult> type_into_focused_window(core::App& app,
                                                              std::string_view text) {
    auto desktop = on_first_use<typing::SystemDesktop>(app);
    return typing::type_text(*desktop, text);
}

void add_input_commands(core::CommandTable& table) {
    table.add_sync("system_set_hotkeys", system_set_hotkeys);
    table.add_sync("system_suspend_hotkeys", system_suspend_hotkeys);
    table.add_sync("type_text", type_text);
}

}  // namespace api::input_api
