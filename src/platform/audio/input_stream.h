// Recording streams. A stream on an input records it; a stream on an output
// records what the output plays (its monitor). Each stream runs its callbacks
// on a thread of its own; no callback runs once close() has returned.
#pragma once

#include "core/error.h"
#include "platform/audio/devices.h"
#include "platform/audio/sample_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace platform::audio {

// One block of interleaved samples in the stream's format.
using SampleBlock = std::variant<std::span<const std::int8_t>, std::span<const std::int16_t>,
                                 std::span<const std::int32_t>, std::span<const float>>;

using DataCallback = std::function<void(const SampleBlock&)>;
using ErrorCallback = std::function<void(const std::string&)>;

class InputStream {
  public:
    virtual ~InputStream() = default;
    // Starts or resumes delivery.
    virtual core::Result<void> play() = 0;
    // Stops delivery until the next play(); nothing is recorded meanwhile.
    virtual core::Result<void> pause() = 0;
    // Ends the stream; afterwards no callback runs. Safe to call twice.
    virtual void close() = 0;
};

// Builds a stream, paused, in the given configuration (I16, I32 or F32).
core::Result<std::unique_ptr<InputStream>> open_input(const Device& device,
                                                      const StreamConfig& config,
                                                      DataCallback on_data, ErrorCallback on_error);

}  // namespace platform::audio
