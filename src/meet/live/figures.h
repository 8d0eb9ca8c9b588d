// The figures a live session steers by and reports: the fill target of its
// windows, the speech share of its channels, how far behind it is (and when
// that is worth telling the front end), and how long its finish will take.
#pragma once

#include "meet/live/channel.h"
#include "meet/live_meeting_state.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace meet::live {

inline constexpr float kBehindSecs = 12.0f;
inline constexpr float kLagBucketSecs = 5.0f;
inline constexpr double kEstimateWindowSecs = 28.0;
inline constexpr std::uint32_t kChunkFrames = 933;

struct FinishEstimate {
    float pending_secs = 0.0f;
    std::optional<float> eta_secs;
};

// Seconds of speech a window waits for: 3 s to 28 s, from the speech share
// (at least 0.2) and the average seconds per request.
float fill_target(float share, float avg_request_secs);

// The summed share of speech over the last minute of each channel.
float speech_share(const std::vector<LiveChannel>& channels);

// Replaces the status's fill figures from the channels.
void update_fill_state(meet::LiveSessionStatus& status, const std::vector<LiveChannel>& channels);

// Samples of one chunk at `rate`: 933 frames of 30 ms (1 when that is 0).
std::uint64_t chunk_samples(std::uint32_t rate);

// What one tap owes a session: its samples not sent yet, all it has heard,
// and whose audio it is (0 the microphone's, 1 the system's).
struct TapOwed {
    std::uint64_t owed = 0;
    std::uint64_t heard = 0;
    std::uint32_t speaker = 0;
};

// The finish of a session whose taps owe `taps` (in tap order). Its pending
// seconds are the meeting's not transcribed yet: the channels run side by
// side, so the most any one owes (with the request in flight and the audio
// held back counted to their own channel), never more than it has heard.
// Its seconds left count every request the finish sends: chunks at the
// average seconds per request, windows as the session's full windows were
// (the speech one held, whole pieces filling less than the limit, and the
// seconds one took).
FinishEstimate estimate_finish(const std::vector<TapOwed>& taps, std::uint32_t rate,
                               meet::LiveSessionStatus& status);

// The window-mode finish, once the stop marks are known.
FinishEstimate estimate_drain(const std::vector<LiveChannel>& channels,
                              const std::vector<std::uint64_t>& stop_marks,
                              const meet::LiveSessionStatus& status);

// Float to int, saturating, not-a-number giving 0.
std::int32_t saturating_int(float value);

// Whether the lag is worth an event: only when behind, its 5 s bucket or the
// whole seconds lost change.
class LagReporter {
  public:
    struct Report {
        bool behind = false;
        bool log = false;  // behind now, or was behind before
    };
    // None when nothing changed since the last report.
    std::optional<Report> update(float owed, float lost_secs);
    bool last_behind() const { return last_ && last_->behind; }

  private:
    struct Values {
        bool behind;
        std::int32_t bucket;
        std::int32_t lost;
    };
    std::optional<Values> last_;
};

}  // namespace meet::live
