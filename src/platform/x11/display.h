// Our own connections to the X display, and catching the X errors of one
// connection around the requests that may fail. Used inside src/platform/x11
// only; nothing outside sees an Xlib type.
#pragma once

#include "core/error.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A new connection to the display named by DISPLAY.
core::Result<DisplayPtr> open_display();

// Reads what queued up on a connection whose events nobody else reads: keymap
// changes refresh Xlib's key tables, everything else is dropped.
void discard_events(Display* display);

// While it lives, X errors of `display` are recorded here instead of reaching
// the process-wide handler (Xlib's default one ends the program). Errors of
// other connections go on to the handler that was installed before. Main
// thread only, like every Xlib call of ours.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; the code
    // of the first error among them, 0 when there was none.
    int sync();
    // The server's text for an error code.
    std::string error_text(int code) const;

  private:
    static int handle(Display* display, XErrorEvent* error);

    Display* display_;
    int first_error_ = 0;
    ErrorTrap* outer_;
    XErrorHandler previous_;
};

}  // namespace platform::x11
