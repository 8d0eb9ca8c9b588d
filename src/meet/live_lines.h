// The lines a live session has shown so far, in the order they were sent as
// "engine:segment": a page that loads while the meeting records takes them
// over from here. A meeting's lines are small; they are kept for its whole
// length.
#pragma once

#include "engine/transcript_segment.h"

#include <mutex>
#include <vector>

namespace meet {

class LiveLines {
  public:
    void add(const engine::TranscriptSegment& line);
    std::vector<engine::TranscriptSegment> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::vector<engine::TranscriptSegment> lines_;
};

}  // namespace meet
