// The body of a model load: {"path":…}, {"no_gpu":true,"path":…} or
// {"gpu_device":N,"path":…}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesto {

struct LoadOptions {
    enum class Placement { Auto, Cpu, Gpu };

    std::string path;
    Placement placement = Placement::Auto;
    std::uint32_t gpu_device = 0;  // the device's index in `kesto devices`
};

// Throws RequestError (400) for a body that is not such an object: not JSON,
// an unknown member, a member of the wrong type, or both placements at once.
LoadOptions parse_load_body(std::string_view body);

}  // namespace kesto
