// The HUD's input-level meter: a thread that reads the microphone's level
// every 40 ms and sends it to the windows as "hud:level", until the capture
// that owns it stops it.
#pragma once

#include "capture/level_cell.h"
#include "core/app.h"
#include "core/error.h"

#include <memory>
#include <thread>

namespace capture {

// The meter's 0..1 value for a linear level: -50 dBFS and below show 0,
// -8 dBFS and above 1, with the exponent 0.6 lifting quiet speech.
float hud_display_level(float level);

// Emits "hud:level" {"level": value} to every window.
void emit_hud_level(const core::App& app, float value);

// Starts the thread "hud-level". It emits the display value of `level` every
// 40 ms until asked to stop, then a final 0. The returned thread is its
// owner's to stop: stop_hud_ticker, or dropping it, asks it to stop and waits
// for it, so it never emits through `app` after its owner is gone.
core::Result<std::jthread> spawn_hud_ticker(const core::App& app, std::shared_ptr<LevelCell> level);

// Stops the ticker and waits until it has sent its final 0; nothing when it
// never ran or was stopped already.
void stop_hud_ticker(std::jthread& ticker);

}  // namespace capture
