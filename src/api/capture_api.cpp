#include "api/capture_api.h"

#include "capture/capture_pause.h"
#include "capture/capture_start.h"
#include "capture/capture_state.h"
#include "capture/capture_stop.h"
#include "capture/input_devices.h"
#include "capture/recording_records.h"
#include "capture/running_capture.h"
#include "core/float_format.h"
#include "input/shortcut_route.h"
#include "meet/live/commands.h"
#include "meet/recording_stop.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace api::capture_api {

namespace {

core::CommandResult null_or_error(const core::Result<void>& done) {
    if (!done)
        return internal_error(done.error());
    return core::Json(nullptr);
}

// The start writes the recording's record, flushed to the disk: on the
// blocking pool, never on the thread that reads the page's commands.
asio::awaitable<core::CommandResult> capture_start(core::Call& call) {
    auto state = call.state<capture::CaptureState>("capture");
    capture::StartRequest request{
        .profile = call.arg<std::string>("profile"),
        .mic_device_id = call.optional_arg<std::string>("micDeviceId"),
        .keep_audio = call.arg<bool>("keepAudio"),
        .auto_start = call.optional_arg<bool>("autoStart"),
    };
    core::App& app = call.app();
    // Named first: g++ 12 copies a lambda made inside a co_await expression
    // bytewise and destroys both copies.
    auto start = [&app, state, request = std::move(request)] {
        return capture::start_recording(app, *state, request);
    };
    auto id = co_await app.runtime().run_blocking(std::move(start));
    if (!id) {
        if (id.error().find<capture::FileTranscribeInProgress>()) {
            co_return internal_error("file_transcribe_in_progress", id.error());
        }
        co_return internal_error(id.error());
    }
    co_return core::Json(*id);
}

std::int64_t whole_ms(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

const char* phase_name(capture::CapturePhase phase) {
    switch (phase) {
        case capture::CapturePhase::Recording:
            return "recording";
        case capture::CapturePhase::Stopping:
            return "stopping";
        case capture::CapturePhase::Stopped:
            return "finishing";
    }
    return "recording";
}

// What records now, or else the newest capture whose stop or live finish a
// page may still adopt; none.
std::optional<std::pair<capture::RunningCapture, std::optional<meet::live::SessionLines>>>
adoptable_capture(capture::CaptureState& state, meet::LiveMeetingState* sessions) {
    auto session_of = [sessions](const capture::RunningCapture& capture) {
        return sessions ? meet::live::meeting_session_lines(*sessions, capture.taps) : std::nullopt;
    };
    if (auto running = capture::running_capture(state))
        return std::pair{*running, session_of(*running)};
    for (auto& ending : capture::ending_captures(state)) {
        auto session = session_of(ending);
        // Once stopped, a capture is adoptable only while its session finishes.
        if (ending.phase == capture::CapturePhase::Stopped && !session)
            continue;
        return std::pair{std::move(ending), std::move(session)};
    }
    return std::nullopt;
}

// The main page asks what records once it listens to every event: from then
// on it is the one that carries out the shortcuts.
core::CommandResult capture_current(core::Call& call) {
    if (call.window() == "main") {
        if (auto route = call.app().state<hotkeys::ShortcutRoute>())
            route->page_ready.store(true);
    }
    auto state = call.state<capture::CaptureState>("capture");
    auto sessions = call.app().state<meet::LiveMeetingState>();
    auto found = adoptable_capture(*state, sessions.get());
    if (!found)
        return core::Json(nullptr);
    const auto& [capture, session] = *found;
    // The page that asks takes over what still records, and a meeting whose
    // live session still finishes: its finish is the page's. The rest stays
    // the application's: no page transcribes a dictation it did not stop,
    // nor finishes a meeting whose session ended before the page loaded.
    auto records = call.app().state<capture::RecordingRecords>();
    const bool page_takes_it = capture.phase == capture::CapturePhase::Recording ||
                               (capture.is_meeting && session.has_value());
    if (records && page_takes_it)
        records->adopted(capture.id);
    auto meeting_id = records ? records->row_of(capture.id) : std::nullopt;
    core::Json live(nullptr);
    if (session) {
        core::Json segments = core::Json::array();
        for (const auto& line : session->lines)
            segments.push_back(line.to_json());
        live = core::Json{{"session", session->session}, {"segments", std::move(segments)}};
        if (session->finish) {
            live["pendingSecs"] = core::json_float(session->finish->pending_secs);
            live["etaSecs"] = session->finish->eta_secs
                                  ? core::json_float(*session->finish->eta_secs)
                                  : core::Json(nullptr);
        }
    }
    return core::Json{
        {"captureId", capture.id},
        {"profile", capture.is_meeting ? "meeting" : "dictation"},
        {"phase", phase_name(capture.phase)},
        {"autoStart", capture.auto_start},
        {"meetingId", meeting_id ? core::Json(*meeting_id) : core::Json(nullptr)},
        {"paused", capture.clock.paused},
        {"elapsedMs", whole_ms(capture.clock.elapsed)},
        {"pausedMs", whole_ms(capture.clock.paused_time)},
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

asio::awaitable<core::CommandResult> stop_asked_in(core::Call& call, std::uint64_t asked_in) {
    auto state = call.state<capture::CaptureState>("capture");
    auto only = call.optional_arg<std::uint64_t>("captureId");
    core::App& app = call.app();
    auto records = app.state<capture::RecordingRecords>();
    auto stop = meet::stop_capture(app, state, app.state<meet::LiveMeetingState>(), only,
                                   meet::hand_to_records(records, asked_in));
    auto stopped = co_await std::move(stop);
    if (auto* other = std::get_if<meet::NotRunning>(&stopped)) {
        co_return api::command_error(
            "not_found", fmt::format("recording {} is not in progress", other->capture_id));
    }
    auto& finished = std::get<core::Result<capture::CaptureFinished>>(stopped);
    if (!finished)
        co_return internal_error(finished.error());
    co_return core::Json(nullptr);
}

// The stop is the page's of the generation in which it arrived, read here,
// as the command is dispatched: a page lost before the stop's body runs no
// longer counts as the one that finishes it.
asio::awaitable<core::CommandResult> capture_stop(core::Call& call) {
    auto records = call.app().state<capture::RecordingRecords>();
    return stop_asked_in(call, records ? records->generation() : 0);
}

// The page is done with a dictation that gets no library row (cancelled,
// silent, empty): its audio and record go now, on the blocking pool (the
// removals wait on the disk); the page hears once they are gone.
asio::awaitable<core::CommandResult> capture_release(core::Call& call) {
    auto capture_id = call.arg<std::uint64_t>("captureId");
    auto records = call.app().state<capture::RecordingRecords>();
    if (records) {
        auto release = [records, capture_id] { records->released(capture_id); };
        co_await call.app().runtime().run_blocking(std::move(release));
    }
    co_return core::Json(nullptr);
}

}  // namespace

void add_capture_commands(core::CommandTable& table) {
    table.add_async("capture_start", capture_start);
    table.add_sync("capture_list_inputs", capture_list_inputs);
    table.add_sync("capture_pause", capture_pause);
    table.add_sync("capture_resume", capture_resume);
    table.add_async("capture_stop", capture_stop);
    table.add_sync("capture_current", capture_current);
    table.add_async("capture_release", capture_release);
}

}  // namespace api::capture_api
