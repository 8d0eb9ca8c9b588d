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

void LiveLines::finish(bool complete) {
    std::function<void(bool)> finished;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        finished = listener_.finished;
    }
    if (finished)
        finished(complete);
}

std::vector<engine::TranscriptSegment> LiveLines::snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace meet
