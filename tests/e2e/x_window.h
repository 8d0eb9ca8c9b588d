// What a window manager does to a window, done by the test itself (the
// virtual display has no window manager).
#pragma once

#include <string>

namespace e2e {

// The X11 id of the visible window titled exactly `title`; empty when none
// shows within 30 s. A search can fail on a window that goes away while it
// looks (the web views make and drop helper windows), so it is repeated.
std::string shown_window(const std::string& title);

// Asks the window to close (WM_DELETE_WINDOW), as a close button does.
// False when the display cannot be opened.
bool request_close(unsigned long window);

}  // namespace e2e
