/*
 * Turns the platform's device list into selectable inputs, writes them as JSON and reads a chosen
 * id back as a number. An id is a position in the whole list, so it fits only a list in the same
 * order.
 */
#include "capture/input_devices.h"

#include "core/unicode.h"
#include "platform/audio/devices.h"

#include <charconv>

namespace capture {

core::Result<std::vector<InputDevice>> list_inputs() {
    auto list = ORVEL_TRY(platform::audio::list_devices());
    std::optional<std::string> default_name;
    // The default is matched by name: inputs sharing its description are all marked, and a default
    // without one marks none.
    if (list.default_input)
        default_name = list.devices[*list.default_input].description;

    std::vector<InputDevice> inputs;
    for (std::size_t position = 0; position < list.devices.size(); ++position) {
        const auto& device = list.devices[position];
        if (device.kind != platform::audio::DeviceKind::Input)
            continue;
        std::string name = device.description.value_or("Input " + std::to_string(position));
        bool is_default = default_name && *default_name == name;
        // Positions count the skipped devices too: an output followed by two inputs gives ids 1
        // and 2.
        inputs.push_back({std::to_string(position), std::move(name), is_default});
    }
    return inputs;
}

core::Json input_devices_json(const std::vector<InputDevice>& devices) {
    core::Json out = core::Json::array();
    for (const auto& device : devices) {
        out.push_back(
            core::Json{{"id", device.id}, {"name", device.name}, {"isDefault", device.is_default}});
    }
    return out;
}

core::Result<std::optional<std::uint64_t>> parse_mic_device_id(
    const std::optional<std::string>& id) {
    if (!id)
        return std::optional<std::uint64_t>();
    std::string text = core::unicode::trim(*id);
    if (text.empty())
        return std::optional<std::uint64_t>();
    std::string_view digits = text;
    // from_chars accepts no plus sign, so one is dropped here: "+3" gives 3, while "++3" fails the
    // digit check.
    if (digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return core::AppError("invalid mic device id");
    for (char c : digits) {
        if (c < '0' || c > '9')
            return core::AppError("invalid mic device id");
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // With only digits left, this catches a number too large for 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return core::AppError("invalid mic device id");
    }
    return std::optional<std::uint64_t>(value);
}

}  // namespace capture
