// The events of a model load: "engine:model-progress" (download and load
// progress) and "engine:device" (which device serves the model).
#pragma once

#include "core/app.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace engine {

struct ModelProgress {
    std::string phase;  // "download" or "load"
    double pct = 0;     // 0 to 100; null in JSON when not finite
    std::optional<std::uint64_t> downloaded_bytes;
    std::optional<std::uint64_t> total_bytes;

    // {phase, pct, downloadedBytes?, totalBytes?}
    core::Json to_json() const;
};

struct EngineDeviceEvent {
    std::string kind;  // "gpu", "igpu", "cpu" or "unknown"
    std::optional<std::string> name;
    bool fallback = false;

    // {kind, name?, fallback}
    core::Json to_json() const;
};

void emit_model_progress(core::App& app, const ModelProgress& progress);

// Phase "load" at the given percentage.
void emit_load_progress(core::App& app, double pct);

// Phase "download" with the byte counts; the percentage is downloaded × 100 /
// total, at most 100, when the total is known and not 0, else 0.
void emit_download_progress(core::App& app, std::uint64_t downloaded,
                            std::optional<std::uint64_t> total);

}  // namespace engine
