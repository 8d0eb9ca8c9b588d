/*
 * Reports the foreground window and its keyboard focus, and sends that focus a paste shortcut or
 * typed text. All three operations share one X connection, opened on first use and tried again on
 * the next call if that fails. Each begins by discarding queued events, which also refreshes the
 * key tables that key code lookups rely on. Typing can leave key codes borrowed; a main loop timer
 * or the destructor returns them.
 */
#include "platform/x11/focused_input.h"

#include "core/log.h"
#include "platform/x11/display.h"
#include "platform/x11/key_typing.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace platform::x11 {

namespace {

constexpr const char* kFocusedInputLog = "halvorn::platform::x11";
// Borrowed key codes keep their characters this long after the last typing,
// so that clients that read their keyboard map lazily still see them.
constexpr unsigned kReturnBorrowedAfterMs = 5000;
// Window trees are shallow; this only bounds a walk through a broken one.
constexpr int kMaxDepth = 64;

std::optional<unsigned long> read_card32(Display* d, Window window, Atom property, Atom type) {
    // The callers look atoms up without creating them, so None means the server has no such name
    // and no window can carry the property.
    if (property == None)
        return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib delivers format 32 items as C longs, even where a long has 64 bits, hence the cast
    // below. An empty property or one of another type gives none.
    if (data && actual == type && format == 32 && count == 1)
        value = reinterpret_cast<unsigned long*>(data)[0];
    if (data)
        XFree(data);
    return value;
}

std::optional<Window> parent_of(Display* d, Window window) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count))
        return std::nullopt;
    if (children)
        XFree(children);
    return parent;
}

// Whether `ancestor` is `window` or one of its ancestors; none when the tree
// cannot be read.
std::optional<bool> is_within(Display* d, Window window, Window ancestor) {
    Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < kMaxDepth && window != None; ++depth) {
        // The match is tested before the root, so the root itself counts as an ancestor of a
        // window below it.
        if (window == ancestor)
            return true;
        if (window == root)
            return false;
        auto parent = parent_of(d, window);
        if (!parent)
            return std::nullopt;
        window = *parent;
    }
    return false;
}

bool names_this_machine(Display* d, Window window) {
    XTextProperty machine{};
    if (!XGetWMClientMachine(d, window, &machine) || !machine.value)
        return true;  // no machine named: a local client
    char host[HOST_NAME_MAX + 1] = {};
    // When the host name cannot be read the machine counts as this one, which leaves the decision
    // to the process id.
    bool same = gethostname(host, sizeof host - 1) != 0 ||
                (machine.format == 8 && std::strlen(host) == machine.nitems &&
                 std::memcmp(host, machine.value, machine.nitems) == 0);
    XFree(machine.value);
    return same;
}

// Whether the window (or the nearest ancestor naming a process) belongs to
// this process; none when no window on the way names one.
std::optional<bool> own_process(Display* d, Window window) {
    Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
    Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < kMaxDepth && window != None && window != root; ++depth) {
        if (auto pid = read_card32(d, window, wm_pid, XA_CARDINAL)) {
            if (*pid == 0)
                return std::nullopt;
            // Process ids are unique only within one machine, so a remote client may carry the
            // same number as this process.
            return names_this_machine(d, window) && *pid == static_cast<unsigned long>(getpid());
        }
        auto parent = parent_of(d, window);
        if (!parent)
            return std::nullopt;
        window = *parent;
    }
    return std::nullopt;
}

}  // namespace

// The typer is built on the connection and declared after it, so it is destroyed before the
// connection closes.
struct FocusedInput::Impl {
    DisplayPtr display;
    std::optional<KeyTyper> typer;
    bool xtest = false;
    unsigned return_timer = 0;

    core::Result<Display*> connect() {
        if (!display) {
            display = ORVEL_TRY(open_display());
            int event = 0, error = 0, major = 0, minor = 0;
            xtest = XTestQueryExtension(display.get(), &event, &error, &major, &minor);
            typer.emplace(display.get());
        }
        discard_events(display.get());
        return display.get();
    }

    void cancel_return() {
        if (return_timer != 0)
            g_source_remove(return_timer);
        return_timer = 0;
    }

    static int return_borrowed(void* data) {
        auto* self = static_cast<Impl*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first and cancel_return
        // cannot remove it a second time.
        self->return_timer = 0;
        self->typer->return_borrowed();
        XFlush(self->display.get());
        return G_SOURCE_REMOVE;
    }
};

FocusedInput::FocusedInput() : impl_(std::make_unique<Impl>()) {}

FocusedInput::~FocusedInput() {
    // The timer holds a raw pointer to the Impl and must go before it. The return below needs no
    // flush, since closing the display sends what is still buffered.
    impl_->cancel_return();
    if (impl_->typer && impl_->typer->has_borrowed())
        impl_->typer->return_borrowed();
}

Foreground FocusedInput::probe() {
    auto connected = impl_->connect();
    if (!connected) {
        LOG_WARN(kFocusedInputLog, "no foreground window: {}", connected.error().message());
        return {};
    }
    Display* d = *connected;
    ErrorTrap trap(d);
    Window root = DefaultRootWindow(d);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);

    Window window = None;
    if (auto active = read_card32(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", True), XA_WINDOW)) {
        // A stored value of 0 means that no window is active; it stays None and does not fall back
        // to the focus window.
        window = *active;
    } else if (focus != PointerRoot && focus != root) {
        window = focus;  // no window manager telling: the focus window itself
    }
    Foreground foreground;
    if (window == None) {
        trap.sync();
        return foreground;
    }
    foreground.window = true;
    foreground.own_process = own_process(d, window);
    if (focus == None) {
        foreground.keyboard_focus = false;
    } else if (focus != PointerRoot) {
        // Inside the window, or on its frame (an ancestor below the root).
        auto inside = is_within(d, focus, window);
        // A frame holding the focus is above the window, so the first walk misses it and this one
        // climbs the other way. The root is excluded because it is above every window and would
        // match.
        if (inside && !*inside && focus != root)
            inside = is_within(d, window, focus);
        foreground.keyboard_focus = inside;
    }
    trap.sync();
    return foreground;
}

core::Result<void> FocusedInput::send_paste() {
    Display* d = ORVEL_TRY(impl_->connect());
    std::vector<std::pair<KeyCode, bool>> events;  // (code, pressed)
    char keys[32] = {};
    XQueryKeymap(d, keys);
    // A modifier still held down would turn Ctrl+V into another shortcut, so it is released first.
    // The key map has one bit per key code: code 50 is bit 2 of byte 6.
    for (KeySym modifier : {XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R, XK_Super_L, XK_Super_R}) {
        KeyCode code = XKeysymToKeycode(d, modifier);
        if (code != 0 && (keys[code / 8] >> (code % 8)) & 1)
            events.emplace_back(code, false);
    }
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    KeyCode v = XKeysymToKeycode(d, XK_v);
    std::size_t total = events.size() + 4;
    events.insert(events.end(), {{ctrl, true}, {v, true}, {v, false}, {ctrl, false}});

    const char* missing = !impl_->xtest ? "the display has no XTest extension"
                          : ctrl == 0   ? "no key gives Control_L"
                          : v == 0      ? "no key gives v"
                                        : nullptr;
    ErrorTrap trap(d);
    std::string failure;
    std::size_t accepted = 0;
    if (missing) {
        failure = missing;
    } else {
        for (const auto& [code, pressed] : events) {
            XTestFakeKeyEvent(d, code, pressed ? True : False, CurrentTime);
            // Syncing after each event ties an error to the event that caused it. With no modifier
            // held, a refused press of v reports 1 of 4 accepted.
            if (int error = trap.sync(); error != 0) {
                failure = trap.error_text(error);
                break;
            }
            ++accepted;
        }
    }
    if (failure.empty())
        return core::Ok{};
    // The failure may have come after Ctrl went down, and without this release the key would stay
    // pressed for the user.
    if (impl_->xtest && ctrl != 0) {
        XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
        trap.sync();
    }
    return core::AppError::format("paste keystroke: XTest accepted {} of {} events ({})", accepted,
                                  total, failure);
}

core::Result<void> FocusedInput::type_text(std::string_view text) {
    ORVEL_TRY_VOID(impl_->connect());
    // Each call restarts the delay: with texts typed at 0 s and 3 s, borrowed codes go back about
    // 8 s in, not at 5 s.
    impl_->cancel_return();
    auto typed = impl_->typer->type(text);
    // This is checked after a failed attempt too, which may already have borrowed codes.
    if (impl_->typer->has_borrowed()) {
        impl_->return_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kReturnBorrowedAfterMs,
                                                 &Impl::return_borrowed, impl_.get(), nullptr);
    }
    return typed;
}

}  // namespace platform::x11
