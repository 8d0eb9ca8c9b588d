// The speaker timeline of one meeting: who the browser extension reported as
// the active speaker, and when, in meeting time (recording time, pauses left
// out), with the meeting's title and its table of speaker names. Not locked
// itself: MeetState keeps each timeline behind a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meet {

// A meeting holds at most this many speaker reports; later ones are dropped.
inline constexpr std::size_t kTimelineCapacity = 60'000;
// Speaker names (and the user's own name) keep this many characters.
inline constexpr std::size_t kNameChars = 100;

struct TimelineEntry {
    std::string name;        // trimmed, at most kNameChars characters, may be empty
    std::int64_t at_cs = 0;  // centiseconds of meeting time, never negative
};

class SpeakerTimeline {
  public:
    // A new open timeline of a meeting whose capture started at `start_ms`
    // (wall-clock milliseconds).
    explicit SpeakerTimeline(std::int64_t start_ms) : start_ms_(start_ms) {}

    // Records that `name` became the active speaker at `ts_ms` (wall-clock
    // milliseconds). Dropped when the timeline is closed or full.
    void push(std::string_view name, std::int64_t ts_ms);

    // Stores a title already cleaned by the listener; true when it changed.
    // Nothing changes once the timeline is closed.
    bool set_title(const std::string& title);

    // The name that spoke longest within [from_cs, to_cs) of meeting time, as
    // its speaker id (2 and up, from this meeting's name table, which it may
    // extend) and name; none when nobody named spoke in that stretch.
    std::optional<std::pair<std::int32_t, std::string>> dominant_speaker(std::int64_t from_cs,
                                                                         std::int64_t to_cs);

    void pause(std::int64_t now_ms);
    void resume(std::int64_t now_ms);
    void close() { open_ = false; }

    bool is_open() const { return open_; }
    std::int64_t start_ms() const { return start_ms_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::vector<TimelineEntry>& entries() const { return entries_; }
    const std::vector<std::string>& names() const { return names_; }

  private:
    std::optional<std::int64_t> paused_since_;
    std::vector<TimelineEntry> entries_;
    std::vector<std::string> names_;
    std::optional<std::string> title_;
    std::int64_t start_ms_ = 0;
    std::int64_t paused_ms_ = 0;
    bool open_ = true;
};

}  // namespace meet
