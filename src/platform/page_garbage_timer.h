// When the pages' script garbage is collected in full. Their heap runs only
// young-generation collections on its own, so what a burst of events (a
// dictation's levels and text, a meeting's transcript) left behind stays.
// After a burst, once the events have stopped for a few seconds — or every
// few minutes while they never stop, as in a long meeting — the timer asks
// for one full collection. Main thread only.
#pragma once

#include <glib.h>

#include <functional>

namespace platform {

class PageGarbageTimer {
  public:
    struct Timing {
        unsigned burst_events = 100;  // events that make a burst worth collecting
        unsigned quiet_ms = 5000;     // no event for this long ends a burst
        unsigned longest_burst_ms = 180000;
    };

    PageGarbageTimer(Timing timing, std::function<void()> collect);
    ~PageGarbageTimer();
    PageGarbageTimer(const PageGarbageTimer&) = delete;
    PageGarbageTimer& operator=(const PageGarbageTimer&) = delete;

    // One event delivered to a page.
    void note_event();

  private:
    static gboolean on_check(gpointer self);
    bool check();

    Timing timing_;
    std::function<void()> collect_;
    unsigned events_ = 0;
    gint64 burst_start_ = 0;
    gint64 last_event_ = 0;
    guint check_source_ = 0;
};

}  // namespace platform
