// Putting dictated text into the focused window: look at the target, put the
// text on the clipboard and paste it with one Ctrl+V (or type it key by key
// when that cannot be done), and give the previous clipboard text back 400 ms
// after a confirmed paste unless the clipboard changed meanwhile.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "input/typing_target.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace typing {

// The desktop as type_text uses it. Every call on the main thread.
class Desktop {
  public:
    virtual ~Desktop() = default;

    virtual Target probe_target() = 0;
    // The clipboard's text; none when it holds something other than text; an
    // error when it cannot be read.
    virtual core::Result<std::optional<std::string>> read_clipboard() = 0;
    virtual core::Result<void> write_clipboard(std::string_view text) = 0;
    // Releases held Shift/Alt/Super and sends Ctrl+V; on failure Ctrl has
    // been released and the error tells how much went out.
    virtual core::Result<void> paste() = 0;
    // The keyboard input simulator: the text key by key.
    virtual core::Result<void> type_keys(std::string_view text) = 0;
    // Runs `work` on the main loop after `delay`; dropped if the desktop goes
    // away first.
    virtual void later(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// The answer of type_text.
struct TypeTextResult {
    bool sent = false;
    bool confirmed = false;
    std::optional<TargetRefusal> reason;
    bool on_clipboard = false;

    bool operator==(const TypeTextResult&) const = default;
    // {"sent", "confirmed", "reason" (wire name or null), "onClipboard"}
    core::Json to_json() const;
};

// Blocks the calling (main) thread 100 ms first, so the keys of the shortcut
// that ended the dictation are up. An error is the keyboard simulator's
// message, when typing was needed and failed.
core::Result<TypeTextResult> type_text(Desktop& desktop, std::string_view text);

// Types the text with the keyboard input simulator.
core::Result<void> type_with_keystrokes(Desktop& desktop, std::string_view text);

// 400 ms later: writes `previous` back unless the clipboard holds something
// other than `pasted` by then (a failed read counts as unchanged).
void restore_clipboard_later(Desktop& desktop, std::string pasted, std::string previous);

}  // namespace typing
