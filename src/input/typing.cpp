/*
 * Inserts text by way of the clipboard, with simulated typing as the fallback. type_text waits,
 * probes the target, lets decide() judge it, saves the old clipboard text and only then overwrites
 * the clipboard and pastes. After a confirmed send, restore_clipboard_later schedules the old
 * text's return, so its work runs after type_text has returned.
 */
#include "input/typing.h"

#include "core/log.h"
#include "core/unicode.h"

#include <thread>

namespace typing {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTypingLog = "halvorn::typing";
constexpr auto kSettleDelay = 100ms;
constexpr auto kRestoreDelay = 400ms;

}  // namespace

core::Json TypeTextResult::to_json() const {
    core::Json json = core::Json::object();
    json["sent"] = sent;
    json["confirmed"] = confirmed;
    // The key is present even without a refusal, with null as its value.
    json["reason"] = reason ? core::Json(std::string(wire_name(*reason))) : core::Json(nullptr);
    json["onClipboard"] = on_clipboard;
    return json;
}

core::Result<void> type_with_keystrokes(Desktop& desktop, std::string_view text) {
    return desktop.type_keys(text);
}

core::Result<TypeTextResult> type_text(Desktop& desktop, std::string_view text) {
    std::this_thread::sleep_for(kSettleDelay);

    // Probing after the pause makes the decision concern the window that is in front just before
    // the insertion.
    Target target = desktop.probe_target();
    TypingDecision decision = decide(target);
    LOG_INFO(kTypingLog, "insertion target: {} -> {} ({} chars)", debug_form(target),
             debug_form(decision), core::unicode::code_points(text));

    // Must be read before write_clipboard replaces it. A failed read, content other than text and
    // an empty text all leave this unset, and then no restore is scheduled.
    std::optional<std::string> previous;
    if (auto read = desktop.read_clipboard(); read && *read && !(*read)->empty())
        previous = std::move(**read);

    TypeTextResult result;
    result.confirmed = decision.kind == TypingDecision::Kind::Send;
    result.reason = decision.refusal;

    if (auto written = desktop.write_clipboard(text); written) {
        result.on_clipboard = true;
        // Reading *decision.refusal below relies on decide() setting a refusal with every Hold.
        // Returning here also skips the restore, so the text remains available for pasting by
        // hand.
        if (decision.kind == TypingDecision::Kind::Hold) {
            LOG_WARN(kTypingLog, "insertion held back ({}): the transcript stays on the clipboard",
                     wire_name(*decision.refusal));
            result.sent = false;
            result.confirmed = false;
            return result;
        }
        // The text is already on the clipboard at this point, so on_clipboard stays true even when
        // typing takes over.
        if (auto pasted = desktop.paste(); !pasted) {
            LOG_WARN(kTypingLog, "paste keystroke failed ({}); falling back to typing",
                     pasted.error().message());
            ORVEL_TRY_VOID(type_with_keystrokes(desktop, text));
        }
    } else {
        LOG_WARN(kTypingLog, "clipboard write failed ({}); falling back to typing",
                 written.error().message());
        ORVEL_TRY_VOID(type_with_keystrokes(desktop, text));
    }

    // An unverified send schedules no restore, which leaves the text on the clipboard in case it
    // did not arrive. The view is copied into a string because the work outlives this call.
    if (decision.kind == TypingDecision::Kind::Send && previous)
        restore_clipboard_later(desktop, std::string(text), std::move(*previous));
    result.sent = true;
    return result;
}

void restore_clipboard_later(Desktop& desktop, std::string pasted, std::string previous) {
    desktop.later(
        kRestoreDelay, [&desktop, pasted = std::move(pasted), previous = std::move(previous)] {
            // There are three outcomes: an error falls through to the write, a result without text
            // stops, and a text stops unless it equals `pasted`.
            auto now = desktop.read_clipboard();
            // Something other than text counts as a change too: restoring over it
            // would destroy what the user copied.
            if (now && (!*now || **now != pasted)) {
                LOG_DEBUG(kTypingLog, "clipboard changed since the paste; leaving it alone");
                return;
            }
            if (auto written = desktop.write_clipboard(previous); !written) {
                LOG_WARN(kTypingLog, "could not restore the previous clipboard: {}",
                         written.error().message());
            }
        });
}

}  // namespace typing
