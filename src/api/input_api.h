// Commands of the two ends of Voice Typing: the global shortcuts
// (system_set_hotkeys, system_suspend_hotkeys) and typing into the focused
// window (type_text). All run on the main thread. The shortcut facility and
// the typing desktop are created on first use and kept on the application
// handle, so nothing touches the display before the front end asks.
#pragma once

#include "core/dispatch.h"
#include "input/typing.h"

#include <string_view>

namespace api::input_api {

void add_input_commands(core::CommandTable& table);

// Types `text` into the focused window as type_text does (main thread).
core::Result<typing::TypeTextResult> type_into_focused_window(core::App& app,
                                                              std::string_view text);

}  // namespace api::input_api
