// The window that has the keyboard focus, and synthetic keys sent to it
// through XTest: the Ctrl+V of a paste and text typed key by key. A
// connection of our own, opened on first use. Main thread only.
#pragma once

#include "core/error.h"

#include <memory>
#include <optional>
#include <string_view>

namespace platform::x11 {

// What X11 tells about the foreground window. Whether its process would take
// synthetic input is not among it: X11 has no such barrier (every client on
// the display receives XTest keys when it has the focus).
struct Foreground {
    // The window manager's active window (_NET_ACTIVE_WINDOW), else the
    // window with the input focus; false when there is none.
    bool window = false;
    // Whether that window belongs to this process (its _NET_WM_PID on this
    // machine); none when the window names no process.
    std::optional<bool> own_process;
    // Whether the keyboard focus is inside that window; none when X cannot
    // tell (focus follows the pointer, or the window is gone).
    std::optional<bool> keyboard_focus;
};

class FocusedInput {
  public:
    FocusedInput();
    ~FocusedInput();
    FocusedInput(const FocusedInput&) = delete;
    FocusedInput& operator=(const FocusedInput&) = delete;

    Foreground probe();

    // Releases the Shift, Alt and Super keys that are down, then sends
    // Ctrl+V. When not all of it goes out, Ctrl is released again and the
    // error says how many key events went out.
    core::Result<void> send_paste();

    // Types the text key by key: each character a press and release of a key
    // giving it (a spare key code is borrowed for characters the keyboard
    // lacks), a tab the Tab key and a line feed the Return key. Borrowed key
    // codes get their empty mapping back a while later on the main loop, once
    // the receiving clients have surely read the keys, or when this goes away.
    core::Result<void> type_text(std::string_view text);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
