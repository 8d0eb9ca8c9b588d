// The application's configuration, built once at start: product name,
// version, identifier, the pages' content security policy, the updater's feed
// and key, the shell operations the pages may call, and the embedded front end.
#pragma once

#include "platform/embedded_assets.h"
#include "platform/shell.h"

namespace app {

inline constexpr const char* kProductName = "Orvel";

platform::ShellContext generated_context(platform::AssetTable assets);

// Builds the context on a thread with an 8 MiB stack and waits for it. A
// thread that cannot be created, or a failure inside it, ends the process.
platform::ShellContext build_context_on_its_thread(platform::AssetTable assets);

}  // namespace app
