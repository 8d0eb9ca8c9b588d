/*
 * Looks up whether the loaded model has a smaller build for its device kind, going from the engine
 * state through the build table to the models folder. The engine lock is held throughout, so
 * model, device kind and loaded path belong to the same load.
 */
#include "engine/faster_build_info.h"

#include "core/paths.h"
#include "engine/faster_builds.h"

#include <system_error>

namespace engine {

core::Json FasterBuildInfo::to_json() const {
    core::Json out = core::Json::object();
    out["id"] = id;
    out["of"] = of;
    out["bytes"] = bytes;
    out["device"] = device;
    out["downloaded"] = downloaded;
    out["inUse"] = in_use;
    out["available"] = true;
    return out;
}

asio::awaitable<std::optional<FasterBuildInfo>> faster_build_info(EngineState& state) {
    auto engine = co_await state.lock();
    if (!engine->model_id)
        co_return std::nullopt;
    auto build = faster_build_for(*engine->model_id, engine->device_kind);
    // A build that can never be downloaded is not offered.
    if (!build || !has_digests(*build))
        co_return std::nullopt;
    auto file = paths::model_path(build->id);
    if (!file)
        co_return std::nullopt;
    FasterBuildInfo info;
    info.id = build->id;
    info.of = *engine->model_id;
    info.bytes = build->size;
    info.device = devices::kind_text(build->kind);
    std::error_code unreadable;
    // With an error code passed in, a missing file counts as not downloaded instead of throwing.
    auto size = std::filesystem::file_size(*file, unreadable);
    info.downloaded = !unreadable && size == build->size;
    // Paths are compared as text, without asking the disk.
    info.in_use = engine->loaded_path && *engine->loaded_path == *file;
    co_return info;
}

}  // namespace engine
