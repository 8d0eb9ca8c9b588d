// The updater's shared state, created empty at set-up and kept until exit:
// the pending update, replaced by every check that finds one and never
// cleared.
#pragma once

#include "desktop/update_feed.h"

#include <memory>
#include <mutex>

namespace updater {

struct UpdaterState {
    std::mutex mutex;  // held only to replace or copy the handle
    std::shared_ptr<const UpdateRecord> pending;
};

}  // namespace updater
