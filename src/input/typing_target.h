// What is known about the window the dictated text would go to, and the
// decision taken from it: insert, insert without confirmation, or hold back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace typing {

enum class TargetAnswer { Yes = 0, No = 1, Unknown = 2 };

struct Target {
    TargetAnswer foreground = TargetAnswer::Unknown;      // there is a foreground window
    TargetAnswer is_own_window = TargetAnswer::Unknown;   // it belongs to this process
    TargetAnswer accepts_input = TargetAnswer::Unknown;   // its process takes synthetic input
    TargetAnswer keyboard_focus = TargetAnswer::Unknown;  // it holds the keyboard focus

    bool operator==(const Target&) const = default;
};

enum class TargetRefusal { NoWindow, OwnWindow, InputRefused, NoKeyboardFocus };

struct TypingDecision {
    enum class Kind { Send, SendUnverified, Hold };
    Kind kind = Kind::Send;
    // Set for SendUnverified and Hold.
    std::optional<TargetRefusal> refusal;

    bool operator==(const TypingDecision&) const = default;
};

// "no_window", "own_window", "input_refused", "no_keyboard_focus".
std::string_view wire_name(TargetRefusal refusal);

// Own window: hold back; input refused or no keyboard focus: insert
// unconfirmed; otherwise insert (Unknown answers do not stand in the way).
TypingDecision decide(const Target& target);

// "Target { foreground: Yes, is_own_window: No, accepts_input: Unknown,
// keyboard_focus: Yes }"
std::string debug_form(const Target& target);
// "Send", "SendUnverified(NoKeyboardFocus)", "Hold(OwnWindow)"
std::string debug_form(const TypingDecision& decision);

}  // namespace typing
