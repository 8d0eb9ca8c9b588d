// Process entry: builds the shell from its facilities and hooks, builds the
// application context on its own thread, lets a later start hand over to the
// running instance, runs set-up and the main loop.
#pragma once

#include "core/app.h"
#include "core/dispatch.h"
#include "platform/embedded_assets.h"

#include <functional>

namespace platform {
struct ShellContext;
}

namespace app {

struct EntryOptions {
    platform::AssetTable assets;
    // Rows added after the application's own commands (test programs only).
    std::function<void(core::CommandTable&)> extra_commands;
    // Runs before set-up (test programs only): states of their own to manage.
    std::function<void(core::App&)> prepare;
    // Adjusts the shell's context once built (test programs only).
    std::function<void(platform::ShellContext&)> adjust_context;
};

// Returns the exit code; fatal errors end the process inside.
int run(int argc, char** argv, const EntryOptions& options);

}  // namespace app
