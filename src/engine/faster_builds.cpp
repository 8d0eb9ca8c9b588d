/*
 * Keeps a fixed table of faster builds and answers lookups in it by model and device kind, by the
 * build's own id, and by the file a load should open. Results are copies of table entries whose
 * views and part lists point at static constants, so they stay valid after the call. The lookups
 * do not look at digests; a caller that wants to download has to ask has_digests as well.
 */
#include "engine/faster_builds.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

namespace engine {

namespace {

// Published in parts cut every 300,000,000 bytes; the digests are settings of
// the build.
constexpr std::array<BuildPart, 3> kIvritQ8Parts = {{
    {"ggml-ivrit-ai-large-v3-turbo-q8_0.bin.part1", ORVEL_IVRIT_Q8_0_PART1_SHA256, 300000000},
    {"ggml-ivrit-ai-large-v3-turbo-q8_0.bin.part2", ORVEL_IVRIT_Q8_0_PART2_SHA256, 300000000},
    {"ggml-ivrit-ai-large-v3-turbo-q8_0.bin.part3", ORVEL_IVRIT_Q8_0_PART3_SHA256, 274188075},
}};
// The part sizes must add up to the build's size below: 300,000,000 + 274,041,195 = 574,041,195.
constexpr std::array<BuildPart, 2> kIvritQ5Parts = {{
    {"ggml-ivrit-ai-large-v3-turbo-q5_0.bin.part1", ORVEL_IVRIT_Q5_0_PART1_SHA256, 300000000},
    {"ggml-ivrit-ai-large-v3-turbo-q5_0.bin.part2", ORVEL_IVRIT_Q5_0_PART2_SHA256, 274041195},
}};

constexpr std::array<ModelBuild, 2> kFasterBuilds = {{
    {"ivrit-ai-large-v3-turbo-q8_0", "ivrit-ai-large-v3-turbo", 874188075, devices::DeviceKind::Cpu,
     ORVEL_IVRIT_Q8_0_SHA256, kIvritQ8Parts},
    {"ivrit-ai-large-v3-turbo-q5_0", "ivrit-ai-large-v3-turbo", 574041195,
     devices::DeviceKind::Igpu, ORVEL_IVRIT_Q5_0_SHA256, kIvritQ5Parts},
}};

// Uppercase A to F fails, as does any length other than 64.
bool is_sha256_text(std::string_view digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

bool has_digests(const ModelBuild& build) {
    return is_sha256_text(build.sha256) &&
           std::all_of(build.parts.begin(), build.parts.end(),
                       [](const BuildPart& part) { return is_sha256_text(part.sha256); });
}

std::optional<ModelBuild> faster_build_for(std::string_view model_id,
                                           std::optional<devices::DeviceKind> kind) {
    if (!kind)
        return std::nullopt;
    // Both entries name the same model, so the kind decides: Cpu gives the q8_0 build, Igpu the
    // q5_0 one.
    for (const auto& build : kFasterBuilds) {
        if (build.of == model_id && build.kind == *kind)
            return build;
    }
    return std::nullopt;
}

std::optional<ModelBuild> faster_build_by_id(std::string_view build_id) {
    for (const auto& build : kFasterBuilds) {
        if (build.id == build_id)
            return build;
    }
    return std::nullopt;
}

std::pair<std::filesystem::path, std::optional<ModelBuild>> model_build_path(
    const std::filesystem::path& models_dir, std::string_view model_id,
    std::optional<devices::DeviceKind> kind, const std::filesystem::path& own_file) {
    auto build = faster_build_for(model_id, kind);
    if (!build)
        return {own_file, std::nullopt};
    std::filesystem::path candidate = models_dir / ("ggml-" + std::string(build->id) + ".bin");
    std::error_code error;
    auto size = std::filesystem::file_size(candidate, error);
    // Only the size is compared here, not the digest, so choosing a file reads none of its
    // content.
    if (error || size != build->size)
        return {own_file, std::nullopt};
    return {candidate, build};
}

}  // namespace engine
