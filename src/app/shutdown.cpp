#include "app/shutdown.h"

#include "capture/capture_state.h"
#include "engine/polish_slot.h"
#include "engine/stop_engine.h"
#include "file_job/file_job_state.h"
#include "meet/live_meeting_state.h"
#include "platform/x11/clipboard_text.h"

namespace app {

void stop_engines(core::App& app) {
    if (auto engine = app.state<engine::EngineState>())
        (void)engine::sidecar::stop_engine(*engine);
    if (auto live = app.state<meet::LiveMeetingState>())
        (void)engine::sidecar::stop_slot(*live->engine_slot);
    if (auto polish = app.state<engine::polish::MeetingPolishState>())
        engine::polish::shutdown(*polish);
    if (auto files = app.state<file_job::FileTranscribeState>())
        engine::polish::shutdown(files->job_slot);
}

void drop_running_capture(core::App& app) {
    if (auto capture = app.state<capture::CaptureState>())
        capture::drop_recording(*capture);
}

void on_run_event(core::App& app, platform::RunEvent) {
    app.runtime().begin_stopping();
    // A paste waiting on the clipboard's owner gives up on the text it held:
    // an owner that never answers would hold the quit.
    platform::x11::end_clipboard_reads();
    stop_engines(app);
}

}  // namespace app
