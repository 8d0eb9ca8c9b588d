// The live meeting session: one task per meeting that waits its turn on the
// session gate, starts, turns the taps' audio into live lines (speech-packed
// windows or fixed chunks) while the meeting records, tells the front end how
// far behind it is, and after a stop with finish transcribes what it still
// owes in the background.
#pragma once

#include "core/app.h"
#include "meet/live_figures.h"
#include "meet/live_meeting_state.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace engine::live {

struct SessionArgs {
    meet::LiveMeetingOptions options;
    meet::TapList taps;
    std::shared_ptr<meet::LiveMeetingState> state;
    std::shared_ptr<meet::LiveSessionControl> control;
    std::shared_ptr<meet::LiveSessionStatus> status;
    std::uint64_t id = 0;
    // Names the system channel's lines; may be empty.
    meet::SpeakerLookup speakers;
};

asio::awaitable<void> run_session(core::App& app, SessionArgs args);

// "engine:live-lag" {session, behind, behindSecs, waiting, lostSecs, stalled}.
void emit_lag(core::App& app, std::uint64_t session, bool behind, float behind_secs, bool waiting,
              float lost_secs, bool stalled);
// "engine:live-finish" {session, pendingSecs, etaSecs, done, failed}.
void emit_finish(core::App& app, std::uint64_t session, float pending_secs,
                 std::optional<float> eta_secs, bool done, bool failed);

// The owed samples of each tap, and the finish estimate from them.
FinishEstimate estimate_taps(const meet::TapList& taps, meet::LiveSessionStatus& status);

}  // namespace engine::live
