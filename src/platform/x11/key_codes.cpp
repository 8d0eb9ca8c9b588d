/*
 * Maps a key's code name to an X keysym by trying a table of exact names, then letters, digits and
 * function keys, with no display involved.
 */
#include "platform/x11/global_shortcuts.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace platform::x11 {

std::optional<unsigned long> keysym_for_code(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, unsigned long>, 6> kNamed{{
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Delete", XK_Delete},
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Backspace", XK_BackSpace},
    }};
    for (const auto& [name, keysym] : kNamed) {
        if (code == name)
            return keysym;
    }
    // Letters give the lowercase keysym, so KeyC is XK_a + 2, which is XK_c; Shift is a separate
    // modifier bit.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return XK_a + static_cast<unsigned long>(code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return XK_0 + static_cast<unsigned long>(code[5] - '0');
    // "F1" … "F35", written without leading zeros.
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && code[1] != '0') {
        unsigned number = 0;
        for (char c : code.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c - '0');
        }
        // The F keysyms run without gaps, so F12 is XK_F1 + 11; F36 and up fall through to none.
        if (number >= 1 && number <= 35)
            return XK_F1 + (number - 1);
    }
    return std::nullopt;
}

}  // namespace platform::x11
