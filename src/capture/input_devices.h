// The microphones the front end can offer, with the ids capture start takes:
// an id is a device's position among every output and input.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capture {

struct InputDevice {
    std::string id;    // the decimal position
    std::string name;  // the display name, or "Input " + the position
    bool is_default = false;
};

// Inputs only, in order; the default is marked by its name.
core::Result<std::vector<InputDevice>> list_inputs();

// [{"id", "name", "isDefault"}, ...]
core::Json input_devices_json(const std::vector<InputDevice>& devices);

// A device id as capture start reads it: none (the default device) when
// missing or blank; else an optional "+" and decimal digits that fit 64 bits,
// or "invalid mic device id".
core::Result<std::optional<std::uint64_t>> parse_mic_device_id(
    const std::optional<std::string>& id);

}  // namespace capture
