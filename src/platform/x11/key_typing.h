// Typing text through XTest on one connection: each character becomes a
// press and release of a key that gives it in the current keyboard state
// (with Shift when that level has it), or of a spare key code mapped to the
// character for the occasion.
#pragma once

#include "core/error.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string_view>
#include <vector>

namespace platform::x11 {

// The keysym X uses for a Unicode character.
KeySym keysym_for_char(char32_t c);

class KeyTyper {
  public:
    explicit KeyTyper(Display* display) : display_(display) {}

    core::Result<void> type(std::string_view text);

    bool has_borrowed() const { return !borrowed_.empty(); }
    // Gives the borrowed spare key codes their empty mapping back.
    void return_borrowed();

  private:
    struct Stroke {
        KeyCode code;
        bool shift;
    };
    using KeyEvents = std::vector<std::pair<KeyCode, bool>>;  // (code, pressed)

    core::Result<void> send(const KeyEvents& events);
    // Spare key codes: those borrowed before, then those without symbols.
    std::vector<KeyCode> spare_codes(XkbDescPtr xkb) const;

    Display* display_;
    std::vector<KeyCode> borrowed_;
};

}  // namespace platform::x11
