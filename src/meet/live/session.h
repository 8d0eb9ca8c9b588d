// The live meeting session: one task per meeting that waits its turn on the
// session gate, starts, turns the taps' audio into live lines (speech-packed
// windows or fixed chunks) while the meeting records, tells the front end how
// far behind it is, and after a stop with finish transcribes what it still
// owes in the background.
//
// The way of the audio, one hop a line:
//   tap            capture/live_tap.h       the recorder's copy of one source, journaled
//   channel        meet/live/channel.h      a tap's speech pieces (in-app Silero)
//   window         meet/live/windows.h      a channel's pieces packed into one file
//     or chunk     meet/live/chunks.h       a tap's fixed cut, through the speech gate
//   (when)         meet/live/window_loop.cpp, chunk_loop.cpp, finish.cpp
//   request        meet/live/requests.h     written, built by ffmpeg, sent, retried, timed
//   engine         engine/live_chunk.h      the dedicated or the main engine process
//   segment event  engine/event_line.h      each answer line as "engine:segment"
#pragma once

#include "capture/activity.h"
#include "core/app.h"
#include "meet/live/figures.h"
#include "meet/live_meeting_state.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace meet::live {

struct SessionArgs {
    LiveMeetingOptions options;
    TapList taps;
    std::shared_ptr<LiveMeetingState> state;
    std::shared_ptr<LiveSessionControl> control;
    std::shared_ptr<LiveSessionStatus> status;
    std::uint64_t id = 0;
    // Names the system channel's lines; may be empty.
    SpeakerLookup speakers;
    // The meeting's claim on the activity, held until the session ends.
    capture::ActivityHold activity;
};

asio::awaitable<void> run_session(core::App& app, SessionArgs args);

// "engine:live-lag" {session, behind, behindSecs, waiting, lostSecs, stalled}.
void emit_lag(core::App& app, std::uint64_t session, bool behind, float behind_secs, bool waiting,
              float lost_secs, bool stalled);
// The same with notStarted true (and stalled): the session could not start,
// the meeting records without live text. Sent again every few seconds until
// the meeting stops.
void emit_not_started(core::App& app, std::uint64_t session, float lost_secs);
// "engine:live-finish" {session, pendingSecs, etaSecs, done, failed}.
void emit_finish(core::App& app, std::uint64_t session, float pending_secs,
                 std::optional<float> eta_secs, bool done, bool failed);

// The owed samples of each tap, and the finish estimate from them.
FinishEstimate estimate_taps(const TapList& taps, LiveSessionStatus& status);

}  // namespace meet::live
