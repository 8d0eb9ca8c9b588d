// Reads the events of one of our connections on the GLib main loop of the
// default context (the GTK main loop), without touching GDK's own connection.
#pragma once

#include <X11/Xlib.h>

#include <functional>

typedef struct _GSource GSource;

namespace platform::x11 {

class DisplayWatch {
  public:
    // `on_event` is called on the main loop for each event of `display`.
    DisplayWatch(Display* display, std::function<void(XEvent&)> on_event);
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // Handles the events Xlib has already read into its queue (a request
    // waiting for its reply reads them too, and the socket then shows nothing
    // new to the main loop).
    void dispatch_queued();

  private:
    struct Source;
    static int prepare(GSource* source, int* timeout);
    static int check(GSource* source);
    static int dispatch(GSource* source, int (*callback)(void*), void* data);

    Display* display_;
    std::function<void(XEvent&)> on_event_;
    GSource* source_ = nullptr;
};

}  // namespace platform::x11
