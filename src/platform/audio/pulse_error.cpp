/*
 * Turns a PulseAudio context's last error, or "unknown" without a context, into an AppError under
 * the caller's text.
 */
#include "platform/audio/pulse_error.h"

#include <pulse/error.h>

namespace platform::audio {

core::AppError pulse_error(pa_context* context, std::string_view what) {
    int code = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
    return core::AppError(pa_strerror(code)).context(std::string(what));
}

}  // namespace platform::audio
