// Automatic meeting start and stop for calls the browser extension reports:
// the back end only decides and asks the main window, with "meet:auto-start"
// when the user joined a call and "meet:auto-stop" when a meeting started for
// the call should end (the call ended, or the user stayed alone in it). A
// meeting started by hand is never stopped.
#pragma once

#include "core/app.h"
#include "meet/link_http.h"

#include <asio/awaitable.hpp>

#include <chrono>

namespace meet::autostart {

// One accepted call report, on the listener task.
void on_call(core::App& app, const http::CallPost& post);

// A stop timer: after the delay (and a little), looks at the call again and
// asks for the stop when its deadline or alone countdown is still in force.
asio::awaitable<void> stop_after(core::App& app, std::chrono::milliseconds delay);

// capture.meetAutoStart of "settings.json", read afresh; on unless it is a
// stored false.
bool auto_start_enabled();

// 2: the running meeting was started for a call; 1: another capture runs
// (a meeting started by hand, or a dictation); 0: nothing records.
int recording_kind(const core::App& app);

}  // namespace meet::autostart
