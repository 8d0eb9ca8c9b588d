#include "meet/live_lines.h"

namespace meet {

void LiveLines::add(const engine::TranscriptSegment& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

std::vector<engine::TranscriptSegment> LiveLines::snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace meet
