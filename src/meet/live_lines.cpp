#include "meet/live_lines.h"

#include <utility>

namespace meet {

void LiveLines::listen(LiveLinesListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void LiveLines::add(const engine::TranscriptSegment& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    // Under the lock: the listener hears the lines in the order they went out.
    if (listener_.line)
        listener_.line(line);
}

void LiveLines::owe(double owed_secs) {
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
    std::function<void(bool, double)> finished;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        finished = listener_.finished;
    }
    if (finished)
        finished(complete, untranscribed_secs);
}

std::vector<engine::TranscriptSegment> LiveLines::snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace meet
