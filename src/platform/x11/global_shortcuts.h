// System-wide keyboard shortcuts on X11: each one a passive grab of its key
// with its modifiers on the root window, through a connection of our own
// whose events the main loop reads. Held keys report one press and one
// release (detectable auto-repeat); a key already held when its shortcut is
// registered reports its release only. Main thread only.
#pragma once

#include "core/error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::x11 {

// Modifier bits of a Shortcut.
enum Modifier : unsigned {
    kAlt = 1u << 0,
    kControl = 1u << 1,
    kShift = 1u << 2,
    kSuper = 1u << 3,  // the "Windows" key
};

// The facility's shortcut value: modifier bits and one key, as an X keysym.
struct Shortcut {
    unsigned modifiers = 0;
    unsigned long keysym = 0;

    bool operator==(const Shortcut&) const = default;
};

// The keysym of a W3C UI Events code value this facility knows ("KeyA" …
// "KeyZ", "Digit0" … "Digit9", "F1" … "F35", "Tab", "Escape", "Delete",
// "Space", "Enter", "Backspace"); none for any other name.
std::optional<unsigned long> keysym_for_code(std::string_view code);

enum class KeyState { Pressed, Released };

class GlobalShortcuts {
  public:
    using Handler = std::function<void(KeyState)>;

    // Connects to the display only when the first shortcut is registered.
    GlobalShortcuts();
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Releases every shortcut registered here.
    core::Result<void> unregister_all();
    // Grabs the shortcut; `handler` is called on the main loop for each press
    // and release. Fails when the display cannot be opened, no key of the
    // keyboard gives the keysym, the shortcut is registered here already, or
    // another X client holds the same grab.
    core::Result<void> register_shortcut(const Shortcut& shortcut, Handler handler);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
