// What a window manager does to a window, done by the test itself (the
// virtual display has no window manager).
#pragma once

namespace e2e {

// Asks the window to close (WM_DELETE_WINDOW), as a close button does.
// False when the display cannot be opened.
bool request_close(unsigned long window);

}  // namespace e2e
