#include "platform/x11/global_shortcuts.h"

#include "core/log.h"
#include "platform/x11/display.h"
#include "platform/x11/display_watch.h"
#include "platform/x11/main_loop_timers.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace platform::x11 {

namespace {

constexpr const char* kGlobalShortcutsLog = "halvorn::platform::x11";

// The modifier bit (Mod1 … Mod5) that carries a modifier key, from the
// server's modifier map; `fallback` when no key gives `keysym`.
unsigned modifier_mask(Display* display, KeySym keysym, unsigned fallback) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return fallback;
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
            if (code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) == keysym) {
                mask = 1u << mod;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask != 0 ? mask : fallback;
}

// The keys down as the server answers.
using KeyMap = std::array<char, 32>;
KeyMap keys_down(Display* display) {
    KeyMap keys{};
    XQueryKeymap(display, keys.data());
    return keys;
}

bool is_down(const KeyMap& keys, KeyCode keycode) {
    return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1u;
}

}  // namespace

struct GlobalShortcuts::Impl {
    struct Grab {
        Shortcut shortcut;
        KeyCode keycode;
        unsigned mask;  // X modifier bits, locks not included
        Handler handler;
        bool down = false;
        // Down since before its registration: its release may go to the
        // focused window instead of this grab, so the key is looked at
        // until it is up.
        bool carried = false;
    };

    DisplayPtr display;
    std::unique_ptr<DisplayWatch> watch;
    std::vector<Grab> grabs;
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned num_lock = Mod2Mask;

    core::Result<void> connect();
    unsigned x_mask(unsigned modifiers) const;
    // The grabs of one shortcut: its modifiers with every Caps Lock / Num Lock
    // state, since a passive grab matches the modifier state exactly.
    std::array<unsigned, 4> lock_variants(unsigned mask) const {
        return {mask, mask | LockMask, mask | num_lock, mask | LockMask | num_lock};
    }
    void ungrab(Display* d, const Grab& grab) const;
    void on_event(XEvent& event);
    // Looks at the carried keys every little while until each is up.
    void watch_carried();

    MainLoopTimers timers;
};

core::Result<void> GlobalShortcuts::Impl::connect() {
    if (display)
        return core::Ok{};
    display = ORVEL_TRY(open_display());
    Display* d = display.get();
    // A held key then repeats its press alone, without a release between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    if (!supported)
        LOG_WARN(kGlobalShortcutsLog,
                 "the X server cannot report held keys without releases: a held "
                 "shortcut may repeat");
    alt = modifier_mask(d, XK_Alt_L, Mod1Mask);
    super = modifier_mask(d, XK_Super_L, Mod4Mask);
    num_lock = modifier_mask(d, XK_Num_Lock, Mod2Mask);
    watch = std::make_unique<DisplayWatch>(d, [this](XEvent& event) { on_event(event); });
    return core::Ok{};
}

unsigned GlobalShortcuts::Impl::x_mask(unsigned modifiers) const {
    unsigned mask = 0;
    if (modifiers & kAlt)
        mask |= alt;
    if (modifiers & kControl)
        mask |= ControlMask;
    if (modifiers & kShift)
        mask |= ShiftMask;
    if (modifiers & kSuper)
        mask |= super;
    return mask;
}

void GlobalShortcuts::Impl::ungrab(Display* d, const Grab& grab) const {
    for (unsigned variant : lock_variants(grab.mask))
        XUngrabKey(d, grab.keycode, variant, DefaultRootWindow(d));
}

void GlobalShortcuts::Impl::on_event(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease)
        return;
    const XKeyEvent& key = event.xkey;
    unsigned held = key.state & (ShiftMask | ControlMask | alt | super);
    std::vector<Handler> calls;
    for (Grab& grab : grabs) {
        if (grab.keycode != key.keycode)
            continue;
        if (event.type == KeyPress && held == grab.mask && !grab.down) {
            grab.down = true;
            calls.push_back(grab.handler);
        } else if (event.type == KeyRelease && grab.down) {
            // The modifiers may already be up; the key's release ends it.
            grab.down = false;
            grab.carried = false;
            calls.push_back(grab.handler);
        }
    }
    KeyState state = event.type == KeyPress ? KeyState::Pressed : KeyState::Released;
    for (auto& handler : calls)
        handler(state);
}

void GlobalShortcuts::Impl::watch_carried() {
    constexpr std::chrono::milliseconds kLookEvery{50};
    timers.add(kLookEvery, [this] {
        const KeyMap keys = keys_down(display.get());
        // The events the server sent before its answer are queued now: a
        // release that came to the grab is told before the key is found up.
        watch->dispatch_queued();
        bool still = false;
        for (Grab& grab : grabs) {
            if (!grab.carried)
                continue;
            // Let go while another window had the focus: no press of it was
            // told, so none of its release is.
            if (!is_down(keys, grab.keycode)) {
                grab.carried = false;
                grab.down = false;
            }
            still = still || grab.carried;
        }
        if (still)
            watch_carried();
    });
}

GlobalShortcuts::GlobalShortcuts() : impl_(std::make_unique<Impl>()) {}

GlobalShortcuts::~GlobalShortcuts() {
    (void)unregister_all();
}

core::Result<void> GlobalShortcuts::unregister_all() {
    if (!impl_->display)
        return core::Ok{};
    Display* d = impl_->display.get();
    ErrorTrap trap(d);
    for (const auto& grab : impl_->grabs)
        impl_->ungrab(d, grab);
    impl_->grabs.clear();
    if (int error = trap.sync(); error != 0)
        return core::AppError::format("the shortcuts could not be released ({})",
                                      trap.error_text(error));
    return core::Ok{};
}

core::Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, Handler handler) {
    ORVEL_TRY_VOID(impl_->connect());
    Display* d = impl_->display.get();
    // Keymap changes queued so far decide which key gives the keysym.
    impl_->watch->dispatch_queued();
    for (const auto& grab : impl_->grabs) {
        if (grab.shortcut == shortcut)
            return "the key combination is registered already";
    }
    KeyCode keycode = XKeysymToKeycode(d, shortcut.keysym);
    if (keycode == 0) {
        const char* name = XKeysymToString(shortcut.keysym);
        return core::AppError::format("no key of this keyboard gives {}", name ? name : "it");
    }
    Impl::Grab grab{shortcut, keycode, impl_->x_mask(shortcut.modifiers), std::move(handler)};

    ErrorTrap trap(d);
    for (unsigned variant : impl_->lock_variants(grab.mask))
        XGrabKey(d, keycode, variant, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    if (int error = trap.sync(); error != 0) {
        // Some variants may have been granted; give them back.
        impl_->ungrab(d, grab);
        trap.sync();
        if (error == BadAccess)
            return "the key combination is grabbed by another X client";
        return core::AppError::format("the key combination could not be grabbed ({})",
                                      trap.error_text(error));
    }
    // A key held down now was pressed before this registration (a page that
    // loads registers the shortcuts again while the user holds the key): its
    // repeats are no new press, and its release ends it as usual.
    // Its release reaches this grab only when a repeat of the press took the
    // keyboard over; let go before that, it goes to the focused window.
    grab.down = is_down(keys_down(d), keycode);
    grab.carried = grab.down;
    const bool carried = grab.carried;
    impl_->grabs.push_back(std::move(grab));
    if (carried)
        impl_->watch_carried();
    return core::Ok{};
}

}  // namespace platform::x11
