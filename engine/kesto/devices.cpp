/*
 * Turns ggml's backend registry into a listing with a JSON form, and maps an index from that
 * listing to the GPU number whisper takes. Kinds left out of the listing still use up registry
 * positions, so the indexes may have gaps: usable_gpu needs a device's `index`, not its place in
 * the vector. The registry is queried on each call and nothing is cached here.
 */
#include "devices.h"

#include <ggml-backend.h>
#include <nlohmann/json.hpp>

namespace kesto {
namespace {

const char* type_text(enum ggml_backend_dev_type type) {
    switch (type) {
        case GGML_BACKEND_DEVICE_TYPE_GPU:
            return "gpu";
        case GGML_BACKEND_DEVICE_TYPE_IGPU:
            return "igpu";
        case GGML_BACKEND_DEVICE_TYPE_CPU:
            return "cpu";
        default:
            // Tells list_devices to leave the device out.
            return nullptr;
    }
}

bool is_gpu(ggml_backend_dev_t device) {
    auto type = ggml_backend_dev_type(device);
    return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

}  // namespace

std::vector<ComputeDevice> list_devices() {
    std::vector<ComputeDevice> devices;
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        const char* type = type_text(ggml_backend_dev_type(device));
        if (type == nullptr) {
            continue;
        }
        const char* description = ggml_backend_dev_description(device);
        if (description == nullptr || *description == '\0') {
            description = ggml_backend_dev_name(device);
        }
        devices.push_back({description, type, static_cast<std::uint32_t>(i)});
    }
    return devices;
}

std::string devices_json(const std::vector<ComputeDevice>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ComputeDevice& device : devices) {
        nlohmann::ordered_json entry;
        entry["description"] = device.description;
        entry["type"] = device.type;
        entry["index"] = device.index;
        list.push_back(std::move(entry));
    }
    // With the default handler, dump throws on a description that is not valid UTF-8.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<int> usable_gpu(std::uint32_t index) {
    if (index >= ggml_backend_dev_count()) {
        return std::nullopt;
    }
    ggml_backend_dev_t device = ggml_backend_dev_get(index);
    if (!is_gpu(device)) {
        return std::nullopt;
    }
    // Being listed does not prove that a device works, so it is started once and freed again; only
    // the outcome counts.
    ggml_backend_t backend = ggml_backend_dev_init(device, nullptr);
    if (backend == nullptr) {
        return std::nullopt;
    }
    ggml_backend_free(backend);
    // Counts the GPUs before `index`: in a registry of GPU, CPU, IGPU, index 2 gives ordinal 1,
    // because the CPU is passed over.
    int ordinal = 0;
    for (std::uint32_t i = 0; i < index; ++i) {
        if (is_gpu(ggml_backend_dev_get(i))) {
            ++ordinal;
        }
    }
    return ordinal;
}

}  // namespace kesto
