/*
 * Creates the shared state objects empty, hands them to the app and joins them through callbacks.
 * The callbacks written here hold other states weakly: they keep none of them alive and answer
 * with an empty value, or do nothing, once one is gone. Several states are still wired after they
 * were managed, which works because the app and the local pointer share one object. The order of
 * creation matters, since later steps look up or refer to earlier states.
 */
#include "app/shared_states.h"

#include "app/recording_completion.h"
#include "capture/capture_state.h"
#include "capture/recording_records.h"
#include "capture/running_capture.h"
#include "core/paths.h"
#include "core/user_notices.h"
#include "desktop/pending_work.h"
#include "desktop/tray.h"
#include "desktop/updater_state.h"
#include "engine/engine_state.h"
#include "engine/polish_slot.h"
#include "file_job/file_job_state.h"
#include "library/kept_edits.h"
#include "meet/live_meeting_state.h"
#include "meet/meet_hooks.h"
#include "meet/meet_state.h"

namespace app {

std::function<meet::LiveLinesListener()> lines_to_records(
    std::weak_ptr<capture::RecordingRecords> records,
    std::weak_ptr<capture::CaptureState> capture) {
    return
        [records = std::move(records), capture = std::move(capture)]() -> meet::LiveLinesListener {
            // Asked when a live session starts. With no capture, or with a dictation recording, it
            // gives an empty listener, so the session's lines reach no record.
            auto state = capture.lock();
            auto running = state ? capture::running_capture(*state) : std::nullopt;
            if (!running || !running->is_meeting)
                return {};
            // The id is fixed for the whole session. If recording 7 ends and 8 begins while the
            // session still finishes, its late lines go to record 7, not to 8.
            const std::uint64_t id = running->id;
            return {
                .line =
                    [records, id](const engine::TranscriptSegment& line) {
                        if (auto held = records.lock())
                            held->line_delivered(id, line.to_json());
                    },
                .owing =
                    [records, id](double owed_secs) {
                        if (auto held = records.lock())
                            held->live_owing(id, owed_secs);
                    },
                .finished =
                    [records, id](bool complete, double untranscribed_secs) {
                        if (auto held = records.lock())
                            held->live_finished(id, complete, untranscribed_secs);
                    },
                .never_started =
                    [records, id] {
                        if (auto held = records.lock())
                            held->live_never_started(id);
                    },
            };
        };
}

void create_shared_states(core::App& app) {
    auto engine = std::make_shared<engine::EngineState>();
    auto files = std::make_shared<file_job::FileTranscribeState>();
    auto capture = std::make_shared<capture::CaptureState>();
    // The engine keeps this callback, so it holds the capture weakly. Nothing recording and a
    // dictation both answer false; only a running meeting answers true.
    engine->meeting_recording = [capture = std::weak_ptr(capture)] {
        auto state = capture.lock();
        return state && capture::is_meeting_recording(*state).value_or(false);
    };
    app.manage(std::move(engine));
    capture->hooks.tray_recording = [&app](bool meeting) {
        tray::update_tray_recording(app, meeting);
    };
    // Taken before the pointer is moved away, since the hooks are needed again once the meeting
    // state exists. The reference stays valid because the app now holds the same object.
    auto& capture_hooks = capture->hooks;
    app.manage(std::move(capture));
    auto records = std::make_shared<capture::RecordingRecords>();
    app.manage(records);
    // Runs after both capture and records are managed, so both can be looked up from the app.
    connect_recording_completion(app);
    auto live = std::make_shared<meet::LiveMeetingState>();
    app.manage(live);
    app.manage(std::make_shared<engine::polish::MeetingPolishState>());
    app.manage(std::move(files));
    auto meet = std::make_shared<meet::MeetState>();
    meet::connect_capture_hooks(app, capture_hooks, meet);
    // The outer function picks the timeline once per call; the lookup it returns then stays with
    // that timeline, even if another meeting begins later. Without a timeline the lookup is empty
    // and must be tested before use.
    live->environment->speakers_of_current_meeting =
        [meet = std::weak_ptr(meet)]() -> meet::SpeakerLookup {
        auto state = meet.lock();
        auto timeline = state ? meet::current_timeline(*state) : nullptr;
        if (!timeline)
            return {};
        return [timeline](std::int64_t from_cs,
                          std::int64_t to_cs) -> std::optional<meet::TimelineSpeaker> {
            auto found = meet::dominant_speaker(timeline, from_cs, to_cs);
            if (!found)
                return std::nullopt;
            meet::TimelineSpeaker speaker{found->first, std::nullopt};
            // An empty name becomes no name at all, while the speaker itself is still reported.
            if (!found->second.empty())
                speaker.name = found->second;
            return speaker;
        };
    };
    // The capture is looked up in the app because the local pointer was moved from above.
    live->environment->lines_of_current_meeting =
        lines_to_records(records, app.state<capture::CaptureState>());
    app.manage(std::move(meet));
    app.manage(std::make_shared<updater::UpdaterState>());
    app.manage(std::make_shared<tray::PendingWorkRegistry>());
    // without a data folder the edits cannot be kept: the page is told so
    if (auto data = paths::app_data_dir())
        app.manage(std::make_shared<library::KeptEdits>(*data / library::kKeptEditsFileName));
}

}  // namespace app
