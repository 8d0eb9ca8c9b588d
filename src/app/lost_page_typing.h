// The words of a dictation whose page was lost before it took them, typed
// where the user types, as the page would have typed them.
#pragma once

#include "core/app.h"

#include <asio/awaitable.hpp>

#include <string>

namespace app {

// Types `text` into the focused window on the main thread and resumes with
// whether it went out: false when the focused window refused it, typing
// failed, or the main thread never ran it (no main loop, or it ended first).
asio::awaitable<bool> type_for_lost_page(core::App& app, std::string text);

}  // namespace app
