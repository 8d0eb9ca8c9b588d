/*
 * Turns an X connection into a GLib source that passes its events to a callback. The watched
 * descriptor wakes the loop for new data, while prepare and check ask Xlib's own queue, which may
 * hold events already taken off the socket.
 */
#include "platform/x11/display_watch.h"

#include <glib.h>

namespace platform::x11 {

// GLib allocates this block by the size passed to g_source_new, and base must stay first for the
// casts from GSource to hold.
struct DisplayWatch::Source {
    GSource base;
    DisplayWatch* owner;
};

DisplayWatch::DisplayWatch(Display* display, std::function<void(XEvent&)> on_event)
    : display_(display), on_event_(std::move(on_event)) {
    static GSourceFuncs funcs = {&DisplayWatch::prepare,
                                 &DisplayWatch::check,
                                 &DisplayWatch::dispatch,
                                 nullptr,
                                 nullptr,
                                 nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->owner = this;
    g_source_set_name(source_, "x11 shortcuts");
    g_source_add_unix_fd(source_, ConnectionNumber(display_), G_IO_IN);
    g_source_attach(source_, nullptr);
}

DisplayWatch::~DisplayWatch() {
    // Destroying detaches the source, so the loop no longer calls into this object; the unref then
    // drops the constructor's reference.
    g_source_destroy(source_);
    g_source_unref(source_);
}

void DisplayWatch::dispatch_queued() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        on_event_(event);
    }
}

int DisplayWatch::prepare(GSource* source, int* timeout) {
    *timeout = -1;
    return XPending(reinterpret_cast<Source*>(source)->owner->display_) > 0;
}

int DisplayWatch::check(GSource* source) {
    return XPending(reinterpret_cast<Source*>(source)->owner->display_) > 0;
}

int DisplayWatch::dispatch(GSource* source, int (*)(void*), void*) {
    reinterpret_cast<Source*>(source)->owner->dispatch_queued();
    return G_SOURCE_CONTINUE;
}

}  // namespace platform::x11
