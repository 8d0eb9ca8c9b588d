/*
 * Judges a probed target and names the results for logs and JSON. decide() turns the four answers
 * into a kind and, unless it is a plain Send, a refusal; wire_name and the debug_form overloads
 * then look the enumerators up in tables by their numeric value.
 */
#include "input/typing_target.h"

#include <fmt/format.h>

namespace typing {

namespace {

// Names in the order of the enumerators.
constexpr std::string_view kAnswerNames[] = {"Yes", "No", "Unknown"};
// Both refusal tables are indexed by the TargetRefusal value, so a new enumerator needs an entry
// at the same position in each; otherwise a lookup gives the wrong name or runs past the end.
constexpr std::string_view kRefusalNames[] = {"NoWindow", "OwnWindow", "InputRefused",
                                              "NoKeyboardFocus"};
constexpr std::string_view kRefusalWireNames[] = {"no_window", "own_window", "input_refused",
                                                  "no_keyboard_focus"};

std::string_view answer_name(TargetAnswer answer) {
    return kAnswerNames[static_cast<std::size_t>(answer)];
}

}  // namespace

std::string_view wire_name(TargetRefusal refusal) {
    return kRefusalWireNames[static_cast<std::size_t>(refusal)];
}

// The first matching test wins, so the order ranks the refusals. With is_own_window Yes and
// keyboard_focus No, the result is Hold with OwnWindow, not SendUnverified. The two Hold cases
// must stay ahead of the unverified ones.
TypingDecision decide(const Target& target) {
    using Kind = TypingDecision::Kind;
    if (target.foreground == TargetAnswer::No)
        return {Kind::Hold, TargetRefusal::NoWindow};
    if (target.is_own_window == TargetAnswer::Yes)
        return {Kind::Hold, TargetRefusal::OwnWindow};
    if (target.accepts_input == TargetAnswer::No)
        return {Kind::SendUnverified, TargetRefusal::InputRefused};
    if (target.keyboard_focus == TargetAnswer::No)
        return {Kind::SendUnverified, TargetRefusal::NoKeyboardFocus};
    return {Kind::Send, std::nullopt};
}

std::string debug_form(const Target& target) {
    return fmt::format(
        "Target {{ foreground: {}, is_own_window: {}, accepts_input: {}, keyboard_focus: {} }}",
        answer_name(target.foreground), answer_name(target.is_own_window),
        answer_name(target.accepts_input), answer_name(target.keyboard_focus));
}

std::string debug_form(const TypingDecision& decision) {
    std::string_view kind = decision.kind == TypingDecision::Kind::Send   ? "Send"
                            : decision.kind == TypingDecision::Kind::Hold ? "Hold"
                                                                          : "SendUnverified";
    if (!decision.refusal)
        return std::string(kind);
    return fmt::format("{}({})", kind, kRefusalNames[static_cast<std::size_t>(*decision.refusal)]);
}

}  // namespace typing
