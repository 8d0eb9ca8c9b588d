/*
 * Opens X connections, drains their unread events and routes X errors to scoped traps. Xlib has
 * one error handler for the whole process, so live traps are chained through current_trap and must
 * end in the reverse order of their creation.
 */
#include "platform/x11/display.h"

#include <cstdlib>

namespace platform::x11 {

namespace {

ErrorTrap* current_trap = nullptr;

}  // namespace

core::Result<DisplayPtr> open_display() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return core::AppError::format("cannot open the X display \"{}\"", name ? name : "");
    }
    return DisplayPtr(display);
}

void discard_events(Display* display) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
}

ErrorTrap::ErrorTrap(Display* display)
    : display_(display), outer_(current_trap), previous_(XSetErrorHandler(&ErrorTrap::handle)) {
    current_trap = this;
}

ErrorTrap::~ErrorTrap() {
    current_trap = outer_;
    XSetErrorHandler(previous_);
}

int ErrorTrap::sync() {
    // False keeps the queued events for whoever reads this connection.
    XSync(display_, False);
    return first_error_;
}

std::string ErrorTrap::error_text(int code) const {
    char text[256] = {};
    XGetErrorText(display_, code, text, sizeof text);
    return text;
}

int ErrorTrap::handle(Display* display, XErrorEvent* error) {
    ErrorTrap* outermost = nullptr;
    for (ErrorTrap* trap = current_trap; trap; trap = trap->outer_) {
        if (trap->display_ == display) {
            if (trap->first_error_ == 0)
                trap->first_error_ = error->error_code;
            return 0;
        }
        outermost = trap;
    }
    // No trap watches this connection. Only the outermost trap saved the handler from before all
    // traps; an inner one saved this very function, and calling that would recurse without end.
    if (outermost && outermost->previous_)
        return outermost->previous_(display, error);
    return 0;
}

}  // namespace platform::x11
