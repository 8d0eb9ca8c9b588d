/*
 * Builds the JSON of the progress and device events and emits the progress ones. Loading and
 * downloading share one event and differ in the phase, and only a download carries byte counts.
 */
#include "engine/model_progress.h"

#include <algorithm>
#include <cmath>

namespace engine {

core::Json ModelProgress::to_json() const {
    core::Json out = core::Json::object();
    out["phase"] = phase;
    // JSON has no number for NaN or infinity.
    out["pct"] = std::isfinite(pct) ? core::Json(pct) : core::Json(nullptr);
    if (downloaded_bytes)
        out["downloadedBytes"] = *downloaded_bytes;
    if (total_bytes)
        out["totalBytes"] = *total_bytes;
    return out;
}

core::Json EngineDeviceEvent::to_json() const {
    core::Json out = core::Json::object();
    out["kind"] = kind;
    if (name)
        out["name"] = *name;
    out["fallback"] = fallback;
    return out;
}

void emit_model_progress(core::App& app, const ModelProgress& progress) {
    app.emit("engine:model-progress", progress.to_json());
}

void emit_load_progress(core::App& app, double pct) {
    emit_model_progress(app, ModelProgress{"load", pct, std::nullopt, std::nullopt});
}

void emit_download_progress(core::App& app, std::uint64_t downloaded,
                            std::optional<std::uint64_t> total) {
    double pct = 0;
    // 50 of 200 bytes give 25. An unknown or zero total skips the division and leaves 0, and a
    // count beyond the total is held at 100.
    if (total && *total != 0) {
        pct =
            std::min(100.0, static_cast<double>(downloaded) * 100.0 / static_cast<double>(*total));
    }
    emit_model_progress(app, ModelProgress{"download", pct, downloaded, total});
}

}  // namespace engine
