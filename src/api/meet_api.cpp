/*
 * Serves the pairing code and the polish of a recorded meeting, including its cancelling. The
 * polish runs as a task that awaits the meeting code, while the cancel command reaches it from
 * outside through the one MeetingPolishState both take as "polish". Errors and segments are put
 * into JSON by engine_api, so they look like those of the engine's own commands.
 */
#include "api/meet_api.h"

#include "api/engine_api.h"
#include "engine/polish.h"
#include "meet/link_listener.h"
#include "meet/link_pairing.h"
#include "meet/polish_pass.h"

namespace api::meet_api {

namespace {

// A fresh pairing code for Settings (the listener is started first, so that
// it runs while the user pairs). Synchronous; never fails.
core::CommandResult meet_pairing_code(core::Call& call) {
    auto state = call.state<meet::MeetState>("meet");
    meet::ensure_listener(*state, call.app());
    auto code = meet::make_pairing_code(*state->pairing);
    return core::Json{{"code", code.code}, {"expiresInSecs", meet::kPairingValidity.count()}};
}

asio::awaitable<core::CommandResult> engine_transcribe_meeting(core::Call& call) {
    auto engine = call.state<engine::EngineState>("engine");
    auto meet = call.state<meet::MeetState>("meet");
    auto polish = call.state<engine::polish::MeetingPolishState>("polish");
    auto opts = call.arg<meet::MeetingTranscribeOptions>("opts");
    auto polished =
        co_await meet::polish_meeting(call.app(), *engine, *polish, *meet, std::move(opts));
    // The result has two layers: an outer error is a failed polish, and a success that holds
    // nothing is a cancelled one. The outer layer must be tested first, since the inner one exists
    // only on success.
    if (!polished)
        co_return engine_api::engine_error(polished.error());
    if (!*polished)
        co_return command_error("cancelled", "the meeting polish was cancelled");
    co_return engine_api::segments_response(**polished);
}

asio::awaitable<core::CommandResult> engine_cancel_meeting_polish(core::Call& call) {
    auto polish = call.state<engine::polish::MeetingPolishState>("polish");
    co_return core::Json(engine::polish::cancel(*polish));
}

}  // namespace

void add_meet_commands(core::CommandTable& table) {
    table.add_sync("meet_pairing_code", meet_pairing_code);
    table.add_async("engine_transcribe_meeting", engine_transcribe_meeting);
    table.add_async("engine_cancel_meeting_polish", engine_cancel_meeting_polish);
}

}  // namespace api::meet_api
