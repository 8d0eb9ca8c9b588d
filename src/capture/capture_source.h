// The sources a capture records: the microphone, and for a meeting what the
// default output plays.
#pragma once

#include <string_view>

namespace capture {

enum class CaptureSource { Microphone, SystemLoopback };

// "mic" or "loopback": thread names and log prefixes.
std::string_view source_tag(CaptureSource source);
// "mic" or "system": live tap names and the sources of "capture:finished".
std::string_view source_kind(CaptureSource source);
// "Microphone" or "SystemLoopback".
std::string_view source_debug_name(CaptureSource source);

}  // namespace capture
