// The desktop clipboard. Main thread only.
#pragma once

#include "core/error.h"

#include <string_view>

namespace platform {

// Puts text on the clipboard (the CLIPBOARD selection); the application owns
// it until something else is copied. Fails when the clipboard could not be
// taken over (no display, or the display server refused the selection).
core::Result<void> write_clipboard_text(std::string_view text);

}  // namespace platform
