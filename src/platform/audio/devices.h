// The sound server's devices: outputs (sinks) and inputs (sources other than
// the monitors of outputs), in a stable order, with the defaults.
#pragma once

#include "core/error.h"
#include "platform/audio/sample_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

enum class DeviceKind { Output, Input };

struct Device {
    DeviceKind kind = DeviceKind::Input;
    std::uint32_t index = 0;                 // the server's index within its kind
    std::string server_name;                 // what a stream connects to
    std::string monitor_source;              // an output's monitor: what it plays
    std::optional<std::string> description;  // the display name, when it has one
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

struct DeviceList {
    // Outputs by index, then inputs by index: a device's position is its id.
    std::vector<Device> devices;
    // Positions of the server's default input and output, when they are listed.
    std::optional<std::size_t> default_input;
    std::optional<std::size_t> default_output;
};

// Asks the sound server (never starting one). Fails when it cannot be reached
// or does not answer within a few seconds.
core::Result<DeviceList> list_devices();

// The configuration an input stream records a device with: its own rate and
// channel count, samples as 32-bit floats (the server converts). An output has
// none: "Device does not support input".
core::Result<StreamConfig> input_config(const Device& device);

// The configuration a loopback recording of an output uses: its rate and
// channel count, as 32-bit floats. An input has none.
core::Result<StreamConfig> output_config(const Device& device);

}  // namespace platform::audio
