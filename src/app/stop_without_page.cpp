/*
 * Answers the shortcut route's questions from the capture state and stops a recording when no page
 * can do it. Each callback looks the state up anew, so the route can be installed at any time and
 * nothing stale is kept. The stop runs as a coroutine on the runtime, and its outcome goes only to
 * the log.
 */
#include "app/stop_without_page.h"

#include "capture/capture_state.h"
#include "capture/recording_records.h"
#include "capture/running_capture.h"
#include "core/log.h"
#include "input/shortcut_route.h"

#include <memory>
#include <utility>

namespace app {

namespace {

constexpr const char* kStopWithoutPageLog = "halvorn::capture";

// The id and the hand-on are taken by value because the coroutine outlives the callback that
// spawned it.
asio::awaitable<void> stop_without_page(core::App& app, std::uint64_t capture_id,
                                        meet::StopHandOn hand_on) {
    auto capture = app.state<capture::CaptureState>();
    auto stop = meet::stop_capture(app, capture, app.state<meet::LiveMeetingState>(), capture_id,
                                   std::move(hand_on));
    auto stopped = co_await std::move(stop);
    // The capture may have ended between the key press and this point. That is an ordinary
    // outcome, so it is logged as information and not as an error.
    if (std::holds_alternative<meet::NotRunning>(stopped)) {
        LOG_INFO(kStopWithoutPageLog, "capture {} was stopped meanwhile", capture_id);
        co_return;
    }
    const auto& finished = std::get<core::Result<capture::CaptureFinished>>(stopped);
    if (!finished) {
        LOG_ERROR(kStopWithoutPageLog, "the stop of capture {} with no page failed: {}", capture_id,
                  finished.error().chain());
    }
}

}  // namespace

void install_shortcut_route(core::App& app) {
    auto route = std::make_shared<hotkeys::ShortcutRoute>();
    route->recording = [&app] {
        auto capture = app.state<capture::CaptureState>();
        // Three answers in one value: empty means nothing records, true a meeting, false a
        // dictation.
        auto meeting = capture ? capture::is_meeting_recording(*capture) : std::nullopt;
        if (!meeting)
            return hotkeys::Recording::None;
        return *meeting ? hotkeys::Recording::Meeting : hotkeys::Recording::Dictation;
    };
    route->recording_id = [&app]() -> std::uint64_t {
        auto capture = app.state<capture::CaptureState>();
        auto running = capture ? capture::running_capture(*capture) : std::nullopt;
        // Zero stands for no recording.
        return running ? running->id : 0;
    };
    route->stop_recording = [&app] {
        auto capture = app.state<capture::CaptureState>();
        auto running = capture ? capture::running_capture(*capture) : std::nullopt;
        if (!running)
            return;
        LOG_INFO(kStopWithoutPageLog, "capture {}: stopped with no page loaded", running->id);
        // No page waits for it: its record is the application's to finish.
        auto hand_on = meet::hand_to_records(app.state<capture::RecordingRecords>(), meet::kNoPage);
        // Spawned so that the key press returns at once. The id ties the stop to the recording
        // seen here.
        app.runtime().spawn(stop_without_page(app, running->id, std::move(hand_on)));
    };
    app.manage(std::move(route));
}

}  // namespace app
