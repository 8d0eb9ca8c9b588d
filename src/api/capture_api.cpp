#include "api/capture_api.h"

#include "capture/capture_pause.h"
#include "capture/capture_start.h"
#include "capture/capture_state.h"
#include "capture/capture_stop.h"
#include "capture/input_devices.h"

namespace api::capture_api {

namespace {

core::CommandResult null_or_error(const core::Result<void>& done) {
    if (!done)
        return internal_error(done.error());
    return core::Json(nullptr);
}

core::CommandResult capture_start(core::Call& call) {
    auto state = call.state<capture::CaptureState>("capture");
    capture::StartRequest request{
        .profile = call.arg<std::string>("profile"),
        .mic_device_id = call.optional_arg<std::string>("micDeviceId"),
        .keep_audio = call.arg<bool>("keepAudio"),
        .auto_start = call.optional_arg<bool>("autoStart"),
    };
    auto id = capture::start_recording(call.app(), *state, request);
    if (!id) {
        if (id.error().find<capture::FileTranscribeInProgress>()) {
            return internal_error("file_transcribe_in_progress", id.error());
        }
        return internal_error(id.error());
    }
    return core::Json(*id);
}

core::CommandResult capture_list_inputs(core::Call&) {
    auto inputs = capture::list_inputs();
    if (!inputs)
        return internal_error(inputs.error());
    return capture::input_devices_json(*inputs);
}

core::CommandResult capture_pause(core::Call& call) {
    auto state = call.state<capture::CaptureState>("capture");
    return null_or_error(capture::pause_recording(*state));
}

core::CommandResult capture_resume(core::Call& call) {
    auto state = call.state<capture::CaptureState>("capture");
    return null_or_error(capture::resume_recording(*state));
}

asio::awaitable<core::CommandResult> capture_stop(core::Call& call) {
    auto state = call.state<capture::CaptureState>("capture");
    core::App& app = call.app();
    // Named first: g++ 12 copies a lambda made inside a co_await expression
    // bytewise and destroys both copies, which freed the capture state.
    auto stop = [&app, state] { return capture::stop_recording(app, *state); };
    // A meeting's claim on the activity outlives its capture until its audio
    // is finished: no file job starts meanwhile.
    capture::ActivityHold meeting = capture::meeting_activity(*state);
    auto finished = co_await app.runtime().run_blocking(std::move(stop));
    meeting.reset();
    if (!finished)
        co_return internal_error(finished.error());
    co_return core::Json(nullptr);
}

}  // namespace

void add_capture_commands(core::CommandTable& table) {
    table.add_sync("capture_start", capture_start);
    table.add_sync("capture_list_inputs", capture_list_inputs);
    table.add_sync("capture_pause", capture_pause);
    table.add_sync("capture_resume", capture_resume);
    table.add_async("capture_stop", capture_stop);
}

}  // namespace api::capture_api
