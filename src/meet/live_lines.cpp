/*
 * Keeps the lines and passes them on under two locks. A call to the listener takes `hearing_`
 * first, then `mutex_` just long enough to change the state and copy the callback, which runs with
 * `mutex_` released. So listen and snapshot do not wait for a slow callback. A callback must not
 * call add, owe or an ending method: its thread already holds `hearing_`.
 */
#include "meet/live_lines.h"

#include <utility>

namespace meet {

void LiveLines::listen(LiveLinesListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void LiveLines::add(const engine::TranscriptSegment& line) {
    std::lock_guard hearing(hearing_);
    std::function<void(const engine::TranscriptSegment&)> heard;
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        heard = listener_.line;
    }
    if (heard)
        heard(line);
}

void LiveLines::owe(double owed_secs) {
    std::lock_guard hearing(hearing_);
    std::function<void(double)> owing;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        owing = listener_.owing;
    }
    if (owing)
        owing(owed_secs);
}

void LiveLines::finish(bool complete, double untranscribed_secs) {
    hear_end([&](const LiveLinesListener& listener) {
        if (listener.finished)
            listener.finished(complete, untranscribed_secs);
    });
}

void LiveLines::never_started() {
    hear_end([](const LiveLinesListener& listener) {
        if (listener.never_started)
            listener.never_started();
    });
}

template <typename Hear>
void LiveLines::hear_end(Hear hear) {
    std::lock_guard hearing(hearing_);
    LiveLinesListener listener;
    {
        std::lock_guard lock(mutex_);
        // finish and never_started share this flag: the first to come is heard, the other does
        // nothing.
        if (finished_)
            return;
        finished_ = true;
        listener = listener_;
    }
    hear(listener);
}

std::vector<engine::TranscriptSegment> LiveLines::snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace meet
