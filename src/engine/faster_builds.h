// The faster builds of catalogue models (smaller quantised copies made for a
// kind of device) and which file a model load uses.
#pragma once

#include "engine/devices.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace engine {

// One downloadable piece of a faster build.
struct BuildPart {
    std::string_view file;    // its name on the release host
    std::string_view sha256;  // of its bytes, 64 lowercase hexadecimal digits
    std::uint64_t size = 0;
};

struct ModelBuild {
    std::string_view id;  // its own model id: "ggml-" + id + ".bin"
    std::string_view of;  // the catalogue model it is a build of
    std::uint64_t size = 0;
    devices::DeviceKind kind = devices::DeviceKind::Cpu;
    std::string_view sha256;             // of the whole joined file
    std::span<const BuildPart> parts{};  // in file order; their sizes add up to `size`
};

// Whether the build and each of its parts have a digest: only such a build
// can be downloaded (nothing is installed that cannot be verified).
bool has_digests(const ModelBuild& build);

// The build whose own id this is; none for any other id.
std::optional<ModelBuild> faster_build_by_id(std::string_view build_id);

// The first faster build of the model for the kind; none for an unknown kind.
std::optional<ModelBuild> faster_build_for(std::string_view model_id,
                                           std::optional<devices::DeviceKind> kind);

// The file a load of the model on a device of the kind uses: the faster
// build's file when it is in the models folder complete (its exact size),
// else the model's own file. The build comes along when it is the build's.
std::pair<std::filesystem::path, std::optional<ModelBuild>> model_build_path(
    const std::filesystem::path& models_dir, std::string_view model_id,
    std::optional<devices::DeviceKind> kind, const std::filesystem::path& own_file);

}  // namespace engine
