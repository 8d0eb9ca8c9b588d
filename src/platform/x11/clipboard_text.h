// Reading the desktop clipboard (the CLIPBOARD selection) through GTK, beside
// the shell's write in platform/clipboard.h. Main thread only; a read runs the
// main loop until the clipboard's owner has answered, its bound has passed or
// the application quits.
#pragma once

#include "core/error.h"

#include <chrono>
#include <optional>
#include <string>

namespace platform::x11 {

// How long a read waits for the clipboard's owner. One that answers does so
// within milliseconds; one that never answers would otherwise hold the paste,
// and a quit asked meanwhile, for the display toolkit's own 30 s.
inline constexpr std::chrono::milliseconds kClipboardReadBound{2000};

// The clipboard's text; none when it holds something other than text; an
// error when it holds nothing, its owner did not answer within `bound`, or
// the application quits.
core::Result<std::optional<std::string>> read_clipboard_text(
    std::chrono::milliseconds bound = kClipboardReadBound);

// The application quits: a read waiting now ends at once, and every later
// one fails at once.
void end_clipboard_reads();

}  // namespace platform::x11
