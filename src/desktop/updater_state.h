// The updater's shared state, created empty at set-up and kept until exit:
// no pending update.
#pragma once

namespace updater {

struct UpdaterState {};

}  // namespace updater
