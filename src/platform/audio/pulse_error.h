// Error texts of the PulseAudio client library.
#pragma once

#include "core/error.h"

#include <pulse/context.h>

#include <string_view>

namespace platform::audio {

// `what` with the context's last error as its cause.
core::AppError pulse_error(pa_context* context, std::string_view what);

}  // namespace platform::audio
