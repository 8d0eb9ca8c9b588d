// The desktop clipboard. Main thread only.
#pragma once

#include <string_view>

namespace platform {

// Puts text on the clipboard (the CLIPBOARD selection); the application owns
// it until something else is copied.
void write_clipboard_text(std::string_view text);

}  // namespace platform
