/*
 * Gives each source its fixed names by testing for the microphone alone, so a further enumerator
 * would get the loopback names.
 */
#include "capture/capture_source.h"

namespace capture {

std::string_view source_tag(CaptureSource source) {
    return source == CaptureSource::Microphone ? "mic" : "loopback";
}

std::string_view source_kind(CaptureSource source) {
    return source == CaptureSource::Microphone ? "mic" : "system";
}

std::string_view source_debug_name(CaptureSource source) {
    return source == CaptureSource::Microphone ? "Microphone" : "SystemLoopback";
}

}  // namespace capture
