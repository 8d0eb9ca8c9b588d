/*
 * Finds a window by polling xdotool in a child process, and closes one with a client message over
 * an Xlib connection opened for that call.
 */
#include "x_window.h"

#include "support/child_process.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace e2e {

std::string shown_window(const std::string& title) {
    // 300 pauses of 100 ms make the 30 s; time spent searching comes on top.
    for (int i = 0; i < 300; ++i) {
        auto found = testing_support::run_child(
            {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, "", {},
            std::chrono::seconds(30));
        // xdotool prints one id per line; with several matches the first is taken.
        if (found.exit_code == 0 && !found.out.empty())
            return found.out.substr(0, found.out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

bool request_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty mask the event goes to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Closing also flushes the queued event; without a flush it might never leave.
    XCloseDisplay(display);
    return true;
}

}  // namespace e2e
