/*
 * Checks how shortcut text becomes modifiers and one key, and which events a key's press and
 * release then send. The parser tests run tables of texts through parse_shortcut and compare
 * either the resulting Shortcut or the exact error message. The handler test calls the dictation
 * and meeting handlers directly, with no key pressed or grabbed, and collects what the app's emit
 * hook receives. The hook has run by the time a handler returns, so the events are checked right
 * after each call.
 */
#include "core/app.h"
#include "input/hotkeys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using core::Json;
using hotkeys::KeyState;
using hotkeys::Shortcut;
using namespace platform::x11;

// Takes the expected keysym from keysym_for_code, so the tables can name keys by code. A helper
// that returns a value cannot use ASSERT, so an unknown code records a failure and goes on with
// keysym 0.
Shortcut shortcut(unsigned modifiers, const char* code) {
    auto keysym = keysym_for_code(code);
    EXPECT_TRUE(keysym) << code;
    return {modifiers, keysym.value_or(0)};
}

TEST(ParseShortcut, NamesModifiersAndOneKeyInAnyOrderAndSpelling) {
    struct Case {
        std::string text;
        Shortcut expected;
    };
    // Parts may come in any order and letter case, and a repeated modifier counts once:
    // ctrl+ctrl+x equals ctrl+x. Several spellings share one modifier, as win, meta, cmd and super
    // do, and a key needs no modifier at all.
    const Case cases[] = {
        {" Ctrl + Alt + D ", shortcut(kControl | kAlt, "KeyD")},
        {"d+ctrl+alt", shortcut(kControl | kAlt, "KeyD")},
        {"ctrl+ctrl+x", shortcut(kControl, "KeyX")},
        {"ctrl+f13", shortcut(kControl, "F13")},
        {"f1", shortcut(0, "F1")},
        {"shift+F35", shortcut(kShift, "F35")},
        {"ALT+Return", shortcut(kAlt, "Enter")},
        {"option+enter", shortcut(kAlt, "Enter")},
        {"win+space", shortcut(kSuper, "Space")},
        {"meta+Tab", shortcut(kSuper, "Tab")},
        {"cmd+esc", shortcut(kSuper, "Escape")},
        {"Command+Escape", shortcut(kSuper, "Escape")},
        {"super+del", shortcut(kSuper, "Delete")},
        {"control+DELETE", shortcut(kControl, "Delete")},
        {"shift+backspace", shortcut(kShift, "Backspace")},
        {"Shift+Option+CMD+Control+7", shortcut(kShift | kAlt | kSuper | kControl, "Digit7")},
        {"ctrl+0", shortcut(kControl, "Digit0")},
        {"f", shortcut(0, "KeyF")},
        // Unicode white space around parts (tab, no-break space) is trimmed.
        {"\tctrl\u00a0+ z", shortcut(kControl, "KeyZ")},
    };
    for (const auto& c : cases) {
        auto parsed = hotkeys::parse_shortcut(c.text);
        // Stops here on a refused text, since the next line reads the parsed value.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(ParseShortcut, RefusesWithTheTextOrThePartNamed) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A second key is reported before any key's name is judged, so ctrl+a+plus has multiple keys
    // although plus alone is unsupported. Empty parts are no key, which is why ctrl++ has none.
    // Errors about the whole text quote it as typed, while those about one part give it in lower
    // case. An f followed by digits is a bad key outside 1 to 35 or with a leading zero, as in
    // f013; fx is merely unsupported.
    const Case cases[] = {
        {"ctrl+alt", "no key in shortcut: ctrl+alt"},
        {"ctrl++", "no key in shortcut: ctrl++"},
        {"", "no key in shortcut: "},
        {"   ", "no key in shortcut:    "},
        {"ctrl+a+b", "shortcut has multiple keys: ctrl+a+b"},
        {"ctrl+a+plus", "shortcut has multiple keys: ctrl+a+plus"},
        {"Ctrl+A+F99", "shortcut has multiple keys: Ctrl+A+F99"},
        {"ctrl+plus", "unsupported key: plus"},
        {"ctrl+fx", "unsupported key: fx"},
        {"ctrl+PageUp", "unsupported key: pageup"},
        {"ctrl+Ä", "unsupported key: ä"},
        {"ctrl+f0", "bad key f0"},
        {"ctrl+F36", "bad key f36"},
        {"ctrl+f013", "bad key f013"},
    };
    for (const auto& c : cases) {
        auto parsed = hotkeys::parse_shortcut(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message(), c.error) << c.text;
    }
}

TEST(HotkeyHandlers, HoldModeReportsBothEdgesToggleModeOnlyThePress) {
    struct Event {
        std::string name;
        Json payload;
        bool operator==(const Event&) const = default;
    };
    // Declared before the app because its hook holds a reference to this vector, which must
    // outlive it.
    std::vector<Event> events;
    core::Runtime runtime(1, 1);
    core::App app(runtime, core::App::Hooks{[&](std::string_view name, const Json& payload) {
                                                events.push_back({std::string(name), payload});
                                            },
                                            nullptr, nullptr});
    struct Case {
        std::optional<bool> hold_mode;  // none: the meeting shortcut
        KeyState state;
        std::optional<Event> emitted;
    };
    const Case cases[] = {
        {true, KeyState::Pressed, Event{"hotkey:dictate", {{"kind", "press"}}}},
        {true, KeyState::Released, Event{"hotkey:dictate", {{"kind", "release"}}}},
        {false, KeyState::Pressed, Event{"hotkey:dictate", {{"kind", "toggle"}}}},
        {false, KeyState::Released, std::nullopt},
        {std::nullopt, KeyState::Pressed, Event{"hotkey:meeting", Json::object()}},
        {std::nullopt, KeyState::Released, std::nullopt},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that a leftover event cannot pass for this one's.
        events.clear();
        if (c.hold_mode)
            hotkeys::on_dictate_hotkey(app, *c.hold_mode, c.state);
        else
            hotkeys::on_meeting_hotkey(app, c.state);
        if (c.emitted) {
            // Exactly one event must have come before events[0] may be read.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0], *c.emitted);
            EXPECT_EQ(events[0].payload.dump(), c.emitted->payload.dump());
        } else {
            // A release in toggle mode or of the meeting shortcut must send nothing.
            EXPECT_TRUE(events.empty());
        }
    }
}

}  // namespace
