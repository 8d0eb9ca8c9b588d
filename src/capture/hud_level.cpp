/*
 * Maps a linear microphone level to the meter's range and sends it from a ticker thread. The
 * thread reads the shared level cell on each tick and ends with a zero, so the meter doesn't
 * freeze at its last value.
 */
#include "capture/hud_level.h"

#include "core/float_format.h"
#include "core/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>

namespace capture {

namespace {

constexpr auto kTick = std::chrono::milliseconds(40);

}  // namespace

float hud_display_level(float level) {
    if (level <= 0.0f)
        return 0.0f;
    float db = 20.0f * std::log10(level);
    // A level of 0.1 is -20 dB: 30 / 42 gives about 0.71, which the exponent lifts to about 0.82.
    float unit = std::clamp((db + 50.0f) / 42.0f, 0.0f, 1.0f);
    return std::pow(unit, 0.6f);
}

void emit_hud_level(const core::App& app, float value) {
    app.emit("hud:level", core::Json{{"level", core::json_float(value)}});
}

core::Result<std::jthread> spawn_hud_ticker(const core::App& app,
                                            std::shared_ptr<LevelCell> level) {
    try {
        return std::jthread([&app, level = std::move(level)](std::stop_token stop) {
            core::set_thread_name("hud-level");
            std::mutex mutex;
            std::condition_variable_any woken;
            while (!stop.stop_requested()) {
                emit_hud_level(app, hud_display_level(level->load()));
                std::unique_lock lock(mutex);
                // The predicate never holds, so only the tick or a stop request ends the wait; a
                // stop needn't sit out the tick.
                woken.wait_for(lock, stop, kTick, [] { return false; });
            }
            emit_hud_level(app, 0.0f);
        });
    } catch (const std::system_error& failure) {
        return core::AppError::from(failure);
    }
}

void stop_hud_ticker(std::jthread& ticker) {
    if (!ticker.joinable())
        return;
    ticker.request_stop();
    ticker.join();
}

}  // namespace capture
