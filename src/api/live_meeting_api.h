// Commands of the live meeting transcription: start it for the meeting now
// recording, and stop it (or only the session named), leaving it to finish
// the owed audio.
#pragma once

#include "core/dispatch.h"
#include "core/error.h"
#include "core/json.h"
#include "meet/live/commands.h"
#include "meet/live_meeting_state.h"

namespace api::live_meeting_api {

// The argument `opts` of engine_start_live_meeting.
struct LiveMeetingOptionsArg {
    meet::LiveMeetingOptions options;
    static core::Result<LiveMeetingOptionsArg> from_json(const core::Json& value);
};

// {"session", "pendingSecs", "etaSecs"}, in that order.
core::Json stop_result_json(const meet::live::LiveStopResult& result);

// engine_start_live_meeting and engine_stop_live_meeting, each a task of its own.
void add_live_meeting_commands(core::CommandTable& table);

}  // namespace api::live_meeting_api
