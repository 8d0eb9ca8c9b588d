// Reading the desktop clipboard (the CLIPBOARD selection) through GTK, beside
// the shell's write in platform/clipboard.h. Main thread only; a read runs the
// main loop until the clipboard's owner has answered.
#pragma once

#include "core/error.h"

#include <optional>
#include <string>

namespace platform::x11 {

// The clipboard's text; none when it holds something other than text; an
// error when it holds nothing or its owner did not answer.
core::Result<std::optional<std::string>> read_clipboard_text();

}  // namespace platform::x11
