/*
 * Connects the Desktop interface to the X11 helpers: each method forwards to one platform call,
 * and target_of turns a window probe into the Target that the typing decision reads. Probing,
 * pasting and typing share input_, while delayed work goes to timers_; clipboard calls use
 * neither.
 */
#include "input/system_desktop.h"

#include "platform/clipboard.h"
#include "platform/x11/clipboard_text.h"

namespace typing {

namespace {

// An empty optional stays Unknown instead of becoming No, because decide() acts on No but lets
// Unknown pass.
TargetAnswer answer(std::optional<bool> known) {
    if (!known)
        return TargetAnswer::Unknown;
    return *known ? TargetAnswer::Yes : TargetAnswer::No;
}

}  // namespace

Target target_of(const platform::x11::Foreground& foreground) {
    Target target;
    // Without a window the other three answers keep their Unknown default; foreground No alone is
    // enough for decide() to hold back.
    if (!foreground.window) {
        target.foreground = TargetAnswer::No;
        return target;
    }
    target.foreground = TargetAnswer::Yes;
    if (!foreground.own_process)
        return target;  // no process known: nothing more to tell
    target.is_own_window = answer(foreground.own_process);
    target.keyboard_focus = answer(foreground.keyboard_focus);
    return target;
}

Target SystemDesktop::probe_target() {
    return target_of(input_.probe());
}

core::Result<std::optional<std::string>> SystemDesktop::read_clipboard() {
    return platform::x11::read_clipboard_text();
}

core::Result<void> SystemDesktop::write_clipboard(std::string_view text) {
    return platform::write_clipboard_text(text);
}

core::Result<void> SystemDesktop::paste() {
    return input_.send_paste();
}

core::Result<void> SystemDesktop::type_keys(std::string_view text) {
    return input_.type_text(text);
}

void SystemDesktop::later(std::chrono::milliseconds delay, std::function<void()> work) {
    timers_.add(delay, std::move(work));
}

}  // namespace typing
