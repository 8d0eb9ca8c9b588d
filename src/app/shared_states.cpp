#include "app/shared_states.h"

#include "capture/capture_state.h"
#include "capture/dictation_audio.h"
#include "core/user_notices.h"
#include "desktop/pending_work.h"
#include "desktop/tray.h"
#include "desktop/updater_state.h"
#include "engine/engine_state.h"
#include "engine/polish_slot.h"
#include "file_job/file_job_state.h"
#include "meet/live_meeting_state.h"
#include "meet/meet_hooks.h"
#include "meet/meet_state.h"

namespace app {

void create_shared_states(core::App& app) {
    auto engine = std::make_shared<engine::EngineState>();
    auto files = std::make_shared<file_job::FileTranscribeState>();
    auto capture = std::make_shared<capture::CaptureState>();
    engine->meeting_recording = [capture = std::weak_ptr(capture)] {
        auto state = capture.lock();
        return state && capture::is_meeting_recording(*state).value_or(false);
    };
    app.manage(std::move(engine));
    capture->hooks.tray_recording = [&app](bool meeting) {
        tray::update_tray_recording(app, meeting);
    };
    auto& capture_hooks = capture->hooks;
    app.manage(std::move(capture));
    app.manage(std::make_shared<capture::DictationAudio>([&app](std::string text) {
        if (auto notices = app.state<core::UserNotices>())
            notices->add(app, std::move(text));
    }));
    auto live = std::make_shared<meet::LiveMeetingState>();
    app.manage(live);
    app.manage(std::make_shared<engine::polish::MeetingPolishState>());
    app.manage(std::move(files));
    auto meet = std::make_shared<meet::MeetState>();
    meet::connect_capture_hooks(app, capture_hooks, meet);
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
            if (!found->second.empty())
                speaker.name = found->second;
            return speaker;
        };
    };
    app.manage(std::move(meet));
    app.manage(std::make_shared<updater::UpdaterState>());
    app.manage(std::make_shared<tray::PendingWorkRegistry>());
}

}  // namespace app
