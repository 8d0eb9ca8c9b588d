#include "capture/hud_level.h"

#include "core/float_format.h"
#include "core/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

namespace capture {

namespace {

constexpr auto kTick = std::chrono::milliseconds(40);

}  // namespace

float hud_display_level(float level) {
    if (level <= 0.0f)
        return 0.0f;
    float db = 20.0f * std::log10(level);
    float unit = std::clamp((db + 50.0f) / 42.0f, 0.0f, 1.0f);
    return std::pow(unit, 0.6f);
}

void emit_hud_level(const core::App& app, float value) {
    app.emit("hud:level", core::Json{{"level", core::json_float(value)}});
}

core::Result<void> spawn_hud_ticker(const core::App& app, std::shared_ptr<std::atomic<bool>> stop,
                                    std::shared_ptr<LevelCell> level) {
    try {
        std::thread([&app, stop = std::move(stop), level = std::move(level)] {
            core::set_thread_name("hud-level");
            while (!stop->load()) {
                emit_hud_level(app, hud_display_level(level->load()));
                std::this_thread::sleep_for(kTick);
            }
            emit_hud_level(app, 0.0f);
        }).detach();
    } catch (const std::system_error& failure) {
        return core::AppError::from(failure);
    }
    return core::Ok{};
}

}  // namespace capture
