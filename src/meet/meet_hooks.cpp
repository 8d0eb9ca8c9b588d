/*
 * Fills capture's hooks with lambdas that forward a recording's start, pauses, stop and resulting
 * files to the timeline functions.
 */
#include "meet/meet_hooks.h"

namespace meet {

void connect_capture_hooks(core::App& app, capture::CaptureHooks& hooks,
                           std::shared_ptr<MeetState> state) {
    // Shares ownership of the state but borrows app, which must therefore outlive the hooks.
    hooks.meeting_started = [&app, state](std::uint64_t capture_id, bool auto_start) {
        open_timeline(*state, app, capture_id, auto_start);
    };
    hooks.paused = [state] { pause_timeline(*state); };
    hooks.resumed = [state] { resume_timeline(*state); };
    hooks.stopping = [state] { close_timeline(*state); };
    hooks.meeting_finished = [state](std::uint64_t capture_id,
                                     const std::vector<std::filesystem::path>& files) {
        remember_meeting_files(*state, capture_id, files);
    };
}

}  // namespace meet
