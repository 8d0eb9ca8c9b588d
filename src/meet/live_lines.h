// The lines a live session has shown so far, in the order they were sent as
// "engine:segment": a page that loads while the meeting records takes them
// over from here. A meeting's lines are small; they are kept for its whole
// length. A listener (the meeting recording's record) hears each line as it
// is kept, in order, and the end of the session's transcript; what it does
// with them (a flush to the disk) never holds up a reader of the lines.
#pragma once

#include "engine/transcript_segment.h"

#include <functional>
#include <mutex>
#include <vector>

namespace meet {

struct LiveLinesListener {
    std::function<void(const engine::TranscriptSegment& line)> line;
    // The session's finish still owes this many seconds of the meeting (heard
    // before each of its requests).
    std::function<void(double owed_secs)> owing;
    // The session's transcript ended; `complete` when nothing it owed was
    // left untranscribed, else `untranscribed_secs` were not transcribed.
    std::function<void(bool complete, double untranscribed_secs)> finished;
    // The session never started: none of the meeting was transcribed.
    std::function<void()> never_started;
};

class LiveLines {
  public:
    void listen(LiveLinesListener listener);
    void add(const engine::TranscriptSegment& line);
    // The session's finish still owes `owed_secs`.
    void owe(double owed_secs);
    // The session ended its transcript; heard once.
    void finish(bool complete, double untranscribed_secs);
    // The session could not start and the meeting stopped; heard once, in
    // place of a finish.
    void never_started();
    std::vector<engine::TranscriptSegment> snapshot() const;

  private:
    // The end of the transcript, heard once: `hear` is given the listener.
    template <typename Hear>
    void hear_end(Hear hear);

    // Taken around each call of the listener, so that it hears one thing at
    // a time, in order; never while `mutex_` is held.
    std::mutex hearing_;
    mutable std::mutex mutex_;
    std::vector<engine::TranscriptSegment> lines_;
    LiveLinesListener listener_;
    bool finished_ = false;
};

}  // namespace meet
