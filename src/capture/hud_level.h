// The HUD's input-level meter: a thread that reads the microphone's level
// every 40 ms and sends it to the windows as "hud:level", until the capture
// stops it.
#pragma once

#include "capture/level_cell.h"
#include "core/app.h"
#include "core/error.h"

#include <atomic>
#include <memory>

namespace capture {

// The meter's 0..1 value for a linear level: -50 dBFS and below show 0,
// -8 dBFS and above 1, with the exponent 0.6 lifting quiet speech.
float hud_display_level(float level);

// Emits "hud:level" {"level": value} to every window.
void emit_hud_level(const core::App& app, float value);

// Starts the detached thread "hud-level". It emits the display value of
// `level` every 40 ms until `stop` is set, then a final 0.
core::Result<void> spawn_hud_ticker(const core::App& app, std::shared_ptr<std::atomic<bool>> stop,
                                    std::shared_ptr<LevelCell> level);

}  // namespace capture
