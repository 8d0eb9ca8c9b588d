/*
 * Keeps each delayed piece of work in pending_ next to its GLib source, so that whichever comes
 * first, the timeout or the owner's destructor, ends both.
 */
#include "platform/x11/main_loop_timers.h"

#include "core/panic.h"

#include <glib.h>

#include <algorithm>

namespace platform::x11 {

MainLoopTimers::~MainLoopTimers() {
    for (const auto& pending : pending_)
        g_source_remove(pending->source_id);
}

void MainLoopTimers::add(std::chrono::milliseconds delay, std::function<void()> work) {
    auto pending = std::make_unique<Pending>(Pending{this, 0, std::move(work)});
    pending->source_id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                                            &MainLoopTimers::fire, pending.get(), nullptr);
    pending_.push_back(std::move(pending));
}

int MainLoopTimers::fire(void* data) {
    auto* pending = static_cast<Pending*>(data);
    auto& list = pending->owner->pending_;
    auto it = std::find_if(list.begin(), list.end(),
                           [pending](const auto& entry) { return entry.get() == pending; });
    // The entry leaves the list before the work runs: the work may add timers, which changes the
    // list, and the destructor must not remove a source that is already ending.
    std::unique_ptr<Pending> owned = std::move(*it);
    list.erase(it);
    core::run_guarded(owned->work);
    return G_SOURCE_REMOVE;
}

}  // namespace platform::x11
