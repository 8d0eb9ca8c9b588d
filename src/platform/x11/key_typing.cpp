/*
 * Turns UTF-8 text into key presses and releases and sends them through XTest. For each character
 * type() looks for a key of the keyboard, plain and then with Shift, next for a spare code lent
 * earlier in the run, and otherwise lends another one. Events are collected and go out through
 * send() at the end, or sooner when the spare codes run out. Lent codes stay in borrowed_ across
 * runs until return_borrowed() empties their mapping.
 */
#include "platform/x11/key_typing.h"

#include "platform/x11/display.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <map>
#include <optional>

namespace platform::x11 {

namespace {

// How long clients get to read the keys of the codes lent so far before a
// text with more distinct missing characters than spare codes lends them
// again.
constexpr unsigned long kRelendPauseMicroseconds = 50'000;

// Returns the lowest key code that gives the keysym when extra_mods is added to the current
// modifiers and layout group. Codes in skip are passed over: a borrowed code still shows the
// character of an earlier run and may be remapped in this one.
std::optional<KeyCode> find_key(XkbDescPtr xkb, const XkbStateRec& state, KeySym keysym,
                                unsigned extra_mods, const std::vector<KeyCode>& skip) {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        auto key = static_cast<KeyCode>(code);
        if (std::find(skip.begin(), skip.end(), key) != skip.end())
            continue;
        unsigned consumed = 0;
        KeySym produced = NoSymbol;
        unsigned core_state = XkbBuildCoreState(state.mods | extra_mods, state.group);
        if (XkbTranslateKeyCode(xkb, key, core_state, &consumed, &produced) && produced == keysym)
            return key;
    }
    return std::nullopt;
}

}  // namespace

KeySym keysym_for_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return c;  // Latin-1 keysyms are the code points themselves
    // Other characters get the Unicode keysym form: U+20AC becomes 0x010020AC, while U+00E9 was
    // returned above as 0xE9.
    return 0x01000000 | c;
}

std::vector<KeyCode> KeyTyper::spare_codes(XkbDescPtr xkb) const {
    // Borrowed codes have symbols now and would fail the test below, so they are put in first.
    std::vector<KeyCode> codes = borrowed_;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        auto key = static_cast<KeyCode>(code);
        if (XkbKeyNumSyms(xkb, key) == 0 &&
            std::find(codes.begin(), codes.end(), key) == codes.end())
            codes.push_back(key);
    }
    return codes;
}

core::Result<void> KeyTyper::type(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return "the text contained a null byte";
    // g_utf8_get_char and g_utf8_next_char below need valid UTF-8.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return "the text is not valid UTF-8";
    int xtest_event = 0, xtest_error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &xtest_event, &xtest_error, &major, &minor))
        return "the display has no XTest extension";

    discard_events(display_);
    ErrorTrap trap(display_);
    XkbDescPtr xkb = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb)
        return "the keyboard map could not be read";
    // Locked modifiers count too: with Caps Lock on, an A may be found without Shift and an a with
    // it.
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    std::vector<KeyCode> spares = spare_codes(xkb);

    std::map<KeySym, Stroke> strokes;  // characters the keyboard has
    std::map<KeySym, KeyCode> lent;    // spare codes mapped in this run
    std::size_t next_spare = 0;
    KeyEvents events;
    core::Result<void> outcome = core::Ok{};

    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        char32_t c = g_utf8_get_char(p);
        KeySym keysym = c == U'\t' ? XK_Tab : c == U'\n' ? XK_Return : keysym_for_char(c);
        auto known = strokes.find(keysym);
        if (known == strokes.end()) {
            std::optional<Stroke> stroke;
            if (auto code = find_key(xkb, state, keysym, 0, borrowed_)) {
                stroke = Stroke{*code, false};
            } else if (shift != 0) {
                if (auto shifted = find_key(xkb, state, keysym, ShiftMask, borrowed_))
                    stroke = Stroke{*shifted, true};
            }
            if (stroke)
                known = strokes.emplace(keysym, *stroke).first;
        }
        Stroke stroke{};
        if (known != strokes.end()) {
            stroke = known->second;
        } else if (auto it = lent.find(keysym); it != lent.end()) {
            stroke = Stroke{it->second, false};
        } else {
            // The spare list is fixed for the run, so when it is empty no batch went out earlier
            // and nothing of the text is typed.
            if (spares.empty()) {
                outcome = core::AppError::format("no spare key code to type U+{:04X}",
                                                 static_cast<unsigned>(c));
                break;
            }
            if (next_spare == spares.size()) {
                // Every spare code is lent: send what is planned and give the
                // clients time to read it before the codes change meaning.
                outcome = send(events);
                if (!outcome)
                    break;
                events.clear();
                g_usleep(kRelendPauseMicroseconds);
                lent.clear();
                // With two spare codes, the third missing character lands here and takes spares[0]
                // again; strokes is kept, as the keyboard's own keys keep their meaning.
                next_spare = 0;
            }
            KeyCode code = spares[next_spare++];
            // The same keysym on both levels makes the code give the character with or without
            // Shift.
            KeySym both_levels[2] = {keysym, keysym};
            XChangeKeyboardMapping(display_, code, 2, both_levels, 1);
            // A code borrowed in an earlier run or round is listed already.
            if (std::find(borrowed_.begin(), borrowed_.end(), code) == borrowed_.end())
                borrowed_.push_back(code);
            lent.emplace(keysym, code);
            stroke = Stroke{code, false};
        }
        if (stroke.shift)
            events.emplace_back(shift, true);
        events.emplace_back(stroke.code, true);
        events.emplace_back(stroke.code, false);
        if (stroke.shift)
            events.emplace_back(shift, false);
    }
    XkbFreeKeyboard(xkb, 0, True);
    if (outcome)
        outcome = send(events);
    if (int error = trap.sync(); error != 0 && outcome)
        return core::AppError::format("the keyboard map could not be changed ({})",
                                      trap.error_text(error));
    return outcome;
}

core::Result<void> KeyTyper::send(const KeyEvents& events) {
    ErrorTrap trap(display_);
    for (const auto& [code, pressed] : events)
        XTestFakeKeyEvent(display_, code, pressed ? True : False, CurrentTime);
    // XTest requests return before the server handles them, so their errors show only at the sync.
    if (int error = trap.sync(); error != 0)
        return core::AppError::format("not all key events were sent ({})", trap.error_text(error));
    return core::Ok{};
}

// Clients must have read the keys by now: one that looks up a code afterwards finds no symbol.
void KeyTyper::return_borrowed() {
    ErrorTrap trap(display_);
    KeySym none = NoSymbol;
    for (KeyCode code : borrowed_)
        XChangeKeyboardMapping(display_, code, 1, &none, 1);
    borrowed_.clear();
    trap.sync();
}

}  // namespace platform::x11
