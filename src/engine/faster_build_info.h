// What the front end learns after a model load: whether a faster build exists
// for the loaded model on its device, and whether it is downloaded and in use.
#pragma once

#include "core/json.h"
#include "engine/engine_state.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace engine {

struct FasterBuildInfo {
    std::string id;
    std::string of;  // the loaded model
    std::uint64_t bytes = 0;
    std::string device;       // "cpu" or "igpu"
    bool downloaded = false;  // its file is there with exactly its size
    bool in_use = false;      // the engine has loaded that very file

    // {id, of, bytes, device, downloaded, inUse, available: true}
    core::Json to_json() const;
};

// The faster build of the loaded model for the device it was loaded on; none
// without a loaded model or such a build, or when this program was built
// without the build's digests. Waits for the engine lock, so a
// running model load is described once it has ended.
asio::awaitable<std::optional<FasterBuildInfo>> faster_build_info(EngineState& state);

}  // namespace engine
