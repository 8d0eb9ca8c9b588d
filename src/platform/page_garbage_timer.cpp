/*
 * Counts page events into bursts and asks for one collection when a burst goes quiet or has lasted
 * too long. The GLib timeout exists just while a large enough burst is open, so a few stray events
 * cost no wakeups.
 */
#include "platform/page_garbage_timer.h"

#include "core/main_thread.h"

namespace platform {

PageGarbageTimer::PageGarbageTimer(Timing timing, std::function<void()> collect)
    : timing_(timing), collect_(std::move(collect)) {}

PageGarbageTimer::~PageGarbageTimer() {
    if (check_source_)
        g_source_remove(check_source_);
}

void PageGarbageTimer::note_event() {
    core::require_main_thread();
    gint64 now = g_get_monotonic_time();
    if (events_ == 0)
        burst_start_ = now;
    ++events_;
    last_event_ = now;
    if (events_ >= timing_.burst_events && !check_source_) {
        // Checked once per quiet span: a burst ends at most that long late.
        check_source_ = g_timeout_add(timing_.quiet_ms, &PageGarbageTimer::on_check, this);
    }
}

gboolean PageGarbageTimer::on_check(gpointer self) {
    return static_cast<PageGarbageTimer*>(self)->check() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool PageGarbageTimer::check() {
    gint64 now = g_get_monotonic_time();
    // The clock counts microseconds: 5000 ms becomes 5000000. Widening first keeps the product
    // from wrapping at 32 bits.
    bool quiet = now - last_event_ >= gint64(timing_.quiet_ms) * 1000;
    bool too_long = now - burst_start_ >= gint64(timing_.longest_burst_ms) * 1000;
    if (!quiet && !too_long)
        return true;
    // Reset before the callback, so an event noted during the collection starts a new burst.
    events_ = 0;
    check_source_ = 0;
    collect_();
    return false;
}

}  // namespace platform
