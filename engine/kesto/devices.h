// The compute devices this build of whisper can run on, as ggml's backend
// registry lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesto {

struct ComputeDevice {
    std::string description;
    std::string type;     // "gpu", "igpu" or "cpu"
    std::uint32_t index;  // the device's position in ggml's registry
};

// Every GPU, integrated GPU and CPU device, in registry order (other kinds,
// such as accelerators that only assist the CPU, are left out).
std::vector<ComputeDevice> list_devices();

// The listing as a JSON array of {"description","type","index"} objects.
std::string devices_json(const std::vector<ComputeDevice>& devices);

// whisper's gpu_device for the registry device `index`: its position among the
// GPU and integrated-GPU devices. None when `index` is no such device or the
// device cannot be started.
std::optional<int> usable_gpu(std::uint32_t index);

}  // namespace kesto
