/*
 * Turns the engine's device listing into typed devices and a user's choice into a placement.
 * Parsing goes through raw entries first and keeps those whose type is known; the resulting list
 * then serves both the choice and the JSON listing. No state is shared between calls. A missing
 * list and an empty one are different inputs: without a list any choice but "cpu" gives Auto,
 * while an empty list gives the CPU.
 */
#include "engine/devices.h"

#include "core/ascii.h"
#include "core/json_dump.h"
#include "core/json_read.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/unicode.h"

namespace engine::devices {

namespace {

constexpr const char* kDevicesLog = "halvorn::engine::devices";

std::optional<DeviceKind> kind_of(std::string_view type) {
    std::string key = core::ascii::to_lower(core::unicode::trim(type));
    if (key == "gpu")
        return DeviceKind::Gpu;
    if (key == "igpu")
        return DeviceKind::Igpu;
    if (key == "cpu")
        return DeviceKind::Cpu;
    return std::nullopt;
}

struct RawDevice {
    std::string description;
    std::string type;
    std::uint32_t index = 0;

    static core::Result<RawDevice> from_json(const core::Json& value) {
        auto object = ORVEL_TRY(core::JsonObjectReader::open(value, "struct RawDevice"));
        RawDevice device;
        device.description = ORVEL_TRY(object.required<std::string>("description"));
        device.type = ORVEL_TRY(object.required<std::string>("type"));
        device.index = ORVEL_TRY(object.required<std::uint32_t>("index"));
        return device;
    }
};

// The kind is the outer loop, so kind outranks list order: for igpu 0, gpu 1, gpu 2 the answer is
// gpu 1. Devices of kind cpu are passed over, and a list without any GPU ends in the plain CPU
// placement.
DevicePlacement automatic_choice(const DeviceList& list) {
    for (DeviceKind wanted : {DeviceKind::Gpu, DeviceKind::Igpu}) {
        for (const auto& device : list) {
            if (device.kind == wanted)
                return DevicePlacement::on(device);
        }
    }
    return DevicePlacement::cpu();
}

}  // namespace

std::string_view kind_text(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Gpu:
            return "gpu";
        case DeviceKind::Igpu:
            return "igpu";
        case DeviceKind::Cpu:
            return "cpu";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind is not handled.
    return "cpu";
}

core::Result<DeviceList> parse_devices_output(std::string_view text) {
    auto value = ORVEL_TRY(core::parse_json_strict(text));
    auto raw = ORVEL_TRY(core::read_json<std::vector<RawDevice>>(value));
    DeviceList devices;
    for (auto& device : raw) {
        auto kind = kind_of(device.type);
        if (!kind) {
            // Dumped as a JSON string, the type has its quotes and control characters escaped in
            // the log line.
            LOG_DEBUG(kDevicesLog, "ignoring compute device of unknown type {}",
                      core::dump_json(core::Json(device.type)));
            continue;
        }
        devices.push_back({std::move(device.description), device.index, *kind});
    }
    return devices;
}

DevicePlacement resolve_device(const std::optional<DeviceList>& list, std::string_view choice) {
    std::string wanted = core::unicode::trim(choice);
    // Tested before the list, so that the CPU choice holds even when listing the devices failed.
    if (core::ascii::equals_ignoring_case(wanted, "cpu"))
        return DevicePlacement::cpu();
    if (!list)
        return DevicePlacement::automatic();
    if (wanted.empty() || core::ascii::equals_ignoring_case(wanted, "auto") ||
        core::ascii::equals_ignoring_case(wanted, "cuda")) {
        return automatic_choice(*list);
    }
    // The first match wins when two devices share a description. The reserved words were handled
    // above, so a device described as "auto" cannot be picked by name.
    for (const auto& device : *list) {
        if (core::ascii::equals_ignoring_case(core::unicode::trim(device.description), wanted)) {
            // Gives the same placement as the choice "cpu", with no device attached, so the two
            // compare equal.
            if (device.kind == DeviceKind::Cpu)
                return DevicePlacement::cpu();
            return DevicePlacement::on(device);
        }
    }
    LOG_WARN(kDevicesLog, "chosen compute device is no longer present; falling back to auto");
    return automatic_choice(*list);
}

core::Json devices_json(const DeviceList& list) {
    core::Json out = core::Json::array();
    for (const auto& device : list) {
        core::Json entry = core::Json::object();
        entry["index"] = device.index;
        entry["description"] = device.description;
        entry["kind"] = std::string(kind_text(device.kind));
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace engine::devices
