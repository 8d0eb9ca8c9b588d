/*
 * Turns the two live meeting commands into calls on the meeting code, using the shared states
 * "capture" and "live" that both handlers take from the call. A start reads its options through
 * LiveMeetingOptionsArg and answers the id it is given. A stop ends in stop_result_json whether or
 * not a session was named, so the page gets one shape of answer. Nothing is kept here between
 * calls.
 */
#include "api/live_meeting_api.h"

#include "capture/capture_state.h"
#include "core/float_format.h"

#include <fmt/format.h>

namespace api::live_meeting_api {

namespace {

asio::awaitable<core::CommandResult> engine_start_live_meeting(core::Call& call) {
    auto capture = call.state<capture::CaptureState>("capture");
    auto live = call.state<meet::LiveMeetingState>("live");
    auto opts = call.arg<LiveMeetingOptionsArg>("opts");
    auto id = meet::live::start_live_meeting(call.app(), live, capture::live_taps(*capture),
                                             std::move(opts.options),
                                             capture::meeting_activity(*capture));
    co_return core::Json(id);
}

asio::awaitable<core::CommandResult> engine_stop_live_meeting(core::Call& call) {
    auto capture = call.state<capture::CaptureState>("capture");
    auto live = call.state<meet::LiveMeetingState>("live");
    auto only = call.optional_arg<std::uint64_t>("session");
    // With no session named, the stop takes the capture's taps and has a result to answer in any
    // case. With one named, say 7, only that session is meant, so a miss is answered as
    // "not_found" and no other session is stopped in its place.
    if (!only)
        co_return stop_result_json(
            meet::live::stop_live_meeting(*live, capture::live_taps(*capture)));
    auto stopped = meet::live::stop_live_session(*live, *only);
    if (!stopped) {
        co_return api::command_error("not_found",
                                     fmt::format("live session {} is not running", *only));
    }
    co_return stop_result_json(*stopped);
}

}  // namespace

core::Result<LiveMeetingOptionsArg> LiveMeetingOptionsArg::from_json(const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "struct LiveMeetingOptions"));
    // A field that cannot be read ends the function with its error, so a half-filled set of
    // options is not handed on.
    LiveMeetingOptionsArg arg;
    arg.options.language = ORVEL_TRY(reader.optional<std::string>("language"));
    arg.options.model_id = ORVEL_TRY(reader.optional<std::string>("modelId"));
    arg.options.prompt = ORVEL_TRY(reader.optional<std::string>("prompt"));
    arg.options.temperature = ORVEL_TRY(reader.optional<float>("temperature"));
    arg.options.live_model_id = ORVEL_TRY(reader.optional<std::string>("liveModelId"));
    return arg;
}

core::Json stop_result_json(const meet::live::LiveStopResult& result) {
    core::Json json = core::Json::object();
    // A missing session or estimate stays in the answer as null, which keeps it distinct from 0.
    json["session"] = result.session ? core::Json(*result.session) : core::Json(nullptr);
    json["pendingSecs"] = core::json_float(result.pending_secs);
    json["etaSecs"] = result.eta_secs ? core::json_float(*result.eta_secs) : core::Json(nullptr);
    return json;
}

void add_live_meeting_commands(core::CommandTable& table) {
    table.add_async("engine_start_live_meeting", engine_start_live_meeting);
    table.add_async("engine_stop_live_meeting", engine_stop_live_meeting);
}

}  // namespace api::live_meeting_api
