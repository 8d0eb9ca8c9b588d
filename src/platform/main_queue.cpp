/*
 * Closures are gathered under a mutex and run in batches by a GLib idle source. The source id
 * doubles as the scheduled flag, so posts made before a drain share one source.
 */
#include "platform/main_queue.h"

#include "core/panic.h"

#include <glib.h>

namespace platform {

MainQueue::~MainQueue() {
    std::lock_guard lock(mutex_);
    if (source_id_ != 0)
        g_source_remove(source_id_);
}

void MainQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    if (source_id_ == 0) {
        source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    }
}

int MainQueue::drain(void* data) {
    auto* self = static_cast<MainQueue*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        // Taken out whole so the work runs with the mutex released: a closure may post again,
        // which schedules a new drain.
        batch.swap(self->pending_);
        self->source_id_ = 0;
    }
    for (auto& work : batch)
        core::run_guarded(work);
    return G_SOURCE_REMOVE;
}

}  // namespace platform
