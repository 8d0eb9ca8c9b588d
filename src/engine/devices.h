// Compute devices as the engine reports them, and the user's device choice
// ("auto", "cpu" or a device's description) turned into a placement.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::devices {

enum class DeviceKind { Gpu, Igpu, Cpu };

// "gpu", "igpu", "cpu".
std::string_view kind_text(DeviceKind kind);

struct ComputeDevice {
    std::string description;  // exactly as the engine reported it
    std::uint32_t index = 0;  // the engine's own index, sent back when loading
    DeviceKind kind = DeviceKind::Cpu;

    bool operator==(const ComputeDevice&) const = default;
};

using DeviceList = std::vector<ComputeDevice>;

struct DevicePlacement {
    enum class Kind { Cpu, Auto, Device };
    Kind kind = Kind::Auto;
    std::optional<ComputeDevice> device;  // for Kind::Device

    static DevicePlacement cpu() { return {Kind::Cpu, std::nullopt}; }
    static DevicePlacement automatic() { return {Kind::Auto, std::nullopt}; }
    static DevicePlacement on(ComputeDevice device) { return {Kind::Device, std::move(device)}; }
    bool operator==(const DevicePlacement&) const = default;
};

// The engine's `devices` output: a JSON array of objects with `description`
// (string), `type` (string) and `index` (unsigned 32-bit), strictly read
// (other members ignored). Types are trimmed and compared without regard to
// ASCII case; a device of any type other than gpu, igpu or cpu is skipped.
core::Result<DeviceList> parse_devices_output(std::string_view text);

// The placement for a device choice, given the listed devices (none when the
// listing failed): "cpu" in any case is the CPU; without a list anything else
// is Auto; "", "auto" and "cuda" pick the first discrete GPU, else the first
// integrated one, else the CPU; a description (trimmed, ASCII case ignored)
// picks that device, the CPU for a device of kind cpu; a description no
// longer listed falls back to the automatic pick with a warning.
DevicePlacement resolve_device(const std::optional<DeviceList>& list, std::string_view choice);

// [{"index", "description", "kind"}, ...] in the list's order.
core::Json devices_json(const DeviceList& list);

}  // namespace engine::devices
