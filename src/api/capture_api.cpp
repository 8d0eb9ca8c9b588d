#include "api/capture_api.h"

#include "capture/capture_pause.h"
#include "capture/capture_start.h"
#include "capture/capture_state.h"
#include "capture/capture_stop.h"
#include "capture/input_devices.h"
#include "capture/recording_records.h"
#include "capture/running_capture.h"
#include "meet/live/commands.h"

#include <fmt/format.h>

#include <chrono>
#include <variant>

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

std::int64_t whole_ms(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

core::CommandResult capture_current(core::Call& call) {
    auto state = call.state<capture::CaptureState>("capture");
    auto running = capture::running_capture(*state);
    if (!running)
        return core::Json(nullptr);
    // The page that asks takes the recording over: its finish is the page's.
    auto records = call.app().state<capture::RecordingRecords>();
    if (records)
        records->adopted(running->id);
    core::Json live(nullptr);
    if (auto sessions = call.app().state<meet::LiveMeetingState>()) {
        if (auto session = meet::live::current_session_lines(*sessions, running->taps)) {
            core::Json segments = core::Json::array();
            for (const auto& line : session->lines)
                segments.push_back(line.to_json());
            live = core::Json{{"session", session->session}, {"segments", std::move(segments)}};
        }
    }
    return core::Json{
        {"captureId", running->id},
        {"profile", running->is_meeting ? "meeting" : "dictation"},
        {"paused", running->paused},
        {"elapsedMs", whole_ms(running->elapsed)},
        {"pausedMs", whole_ms(running->paused_time)},
        {"live", std::move(live)},
    };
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

// The stop asked for a capture that is not the one running: nothing stops.
struct NotRunning {
    std::uint64_t capture_id = 0;
};

// The files a stop handed on, the one to transcribe first.
std::vector<std::filesystem::path> handed_on(const capture::CaptureFinished& finished) {
    std::vector<std::filesystem::path> files;
    if (!finished.wav_path.empty())
        files.push_back(finished.wav_path);
    for (const auto& source : finished.sources) {
        if (source.wav_path != finished.wav_path)
            files.push_back(source.wav_path);
    }
    return files;
}

asio::awaitable<core::CommandResult> capture_stop(core::Call& call) {
    auto state = call.state<capture::CaptureState>("capture");
    auto only = call.optional_arg<std::uint64_t>("captureId");
    core::App& app = call.app();
    auto records = app.state<capture::RecordingRecords>();
    const std::uint64_t asked_in = records ? records->generation() : 0;
    using Stopped = std::variant<NotRunning, core::Result<capture::CaptureFinished>>;
    // Named first: g++ 12 copies a lambda made inside a co_await expression
    // bytewise and destroys both copies, which freed the capture state.
    // The recording's record is told in the same blocking work: what it
    // removes or keeps is file work too.
    auto stop = [&app, state, only, records, asked_in]() -> Stopped {
        auto running = capture::running_capture(*state);
        if (only && (!running || running->id != *only))
            return NotRunning{*only};
        auto finished = capture::stop_recording(app, *state);
        if (records && running) {
            capture::RecordingRecords::Stopped stop;
            if (finished) {
                stop.files = handed_on(*finished);
                stop.duration_sec = static_cast<std::int64_t>(finished->duration_sec);
                stop.has_speech = finished->has_speech;
                stop.kept = finished->kept_audio;
            } else {
                stop.failed = true;
            }
            records->stopped(running->id, std::move(stop), asked_in);
        }
        return finished;
    };
    // A meeting's claim on the activity outlives its capture until its audio
    // is finished: no file job starts meanwhile.
    capture::ActivityHold meeting = capture::meeting_activity(*state);
    auto stopped = co_await app.runtime().run_blocking(std::move(stop));
    meeting.reset();
    if (auto* other = std::get_if<NotRunning>(&stopped)) {
        co_return api::command_error(
            "not_found", fmt::format("recording {} is not in progress", other->capture_id));
    }
    auto& finished = std::get<core::Result<capture::CaptureFinished>>(stopped);
    if (!finished)
        co_return internal_error(finished.error());
    co_return core::Json(nullptr);
}

// The page is done with a dictation that gets no library row (cancelled,
// silent, empty): its audio goes now.
core::CommandResult capture_release(core::Call& call) {
    auto capture_id = call.arg<std::uint64_t>("captureId");
    if (auto records = call.app().state<capture::RecordingRecords>())
        records->released(capture_id);
    return core::Json(nullptr);
}

}  // namespace

void add_capture_commands(core::CommandTable& table) {
    table.add_sync("capture_start", capture_start);
    table.add_sync("capture_list_inputs", capture_list_inputs);
    table.add_sync("capture_pause", capture_pause);
    table.add_sync("capture_resume", capture_resume);
    table.add_async("capture_stop", capture_stop);
    table.add_sync("capture_current", capture_current);
    table.add_sync("capture_release", capture_release);
}

}  // namespace api::capture_api
