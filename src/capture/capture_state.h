// The one running recording of the application: at most one ActiveCapture
// behind the capture lock, the counter that numbers captures, and the hooks
// through which capture reaches the areas built on top of it.
#pragma once

#include "capture/activity.h"
#include "capture/level_cell.h"
#include "capture/live_tap.h"
#include "capture/recorder.h"
#include "core/error.h"
#include "core/poison_mutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace capture {

// What capture start, pause, resume and stop ask of the meeting link and the
// tray. Each of those areas fills in its own hooks at set-up, before the
// first command; a hook left empty does nothing. Hooks run on the caller's
// thread: the main thread for pause and resume, the blocking pool for start
// and stop; none runs under the capture lock.
struct CaptureHooks {
    // A meeting has started (called after the capture lock is released): open
    // the speaker timeline of this capture, store the auto-started flag,
    // start the listener.
    std::function<void(std::uint64_t capture_id, bool auto_start)> meeting_started;
    // The recorders were paused or resumed: keep the timeline's clock on
    // recording time.
    std::function<void()> paused;
    std::function<void()> resumed;
    // Capture stop begins: clear the auto-started flag and close the timeline.
    std::function<void()> stopping;
    // A meeting's capture stopped and handed on these files (each source's
    // and the one to transcribe), just before "capture:finished".
    std::function<void(std::uint64_t capture_id, const std::vector<std::filesystem::path>& files)>
        meeting_finished;
    // The tray's look: recording a meeting or not.
    std::function<void(bool meeting)> tray_recording;
};

// A capture's clock at one moment: whether it is paused, the time since its
// start (pauses included) and the time paused.
struct CaptureClock {
    bool paused = false;
    std::chrono::steady_clock::duration elapsed{};
    std::chrono::steady_clock::duration paused_time{};
};

struct ActiveCapture {
    std::vector<recorder::RecorderHandle> recorders;   // the microphone first
    std::vector<std::shared_ptr<live::LiveTap>> taps;  // one per recorder; meetings only
    std::chrono::steady_clock::time_point started;
    // Since when the recorders are paused (none while they record), and the
    // time paused before that.
    std::optional<std::chrono::steady_clock::time_point> paused_since;
    std::chrono::steady_clock::duration paused_before{};
    std::shared_ptr<LevelCell> level;
    std::uint64_t id = 0;
    bool keep_audio = false;
    bool is_meeting = false;
    bool auto_start = false;  // a meeting started for a call, not by the user
    // A meeting's claim on the activity; none for a dictation.
    ActivityHold activity;
    // Ready once the recording's record is written (just after the capture
    // is stored): its stop hands the record its outcome only then.
    std::shared_future<void> recorded;
    // The level ticker, which emits through the application handle: last, so
    // that dropping a capture stops and waits for it first.
    std::jthread hud_ticker;
};

// A capture its stop has taken out of the running slot, as long as a page
// that loads may still adopt it: while its stop runs, and after it while its
// live session still transcribes what it owes (as long as a session holds
// its taps). What it was when taken is frozen here.
struct EndingCapture {
    std::uint64_t id = 0;
    bool is_meeting = false;
    bool auto_start = false;
    CaptureClock clock;
    std::vector<std::weak_ptr<live::LiveTap>> taps;
    bool stop_done = false;
};

struct CaptureState {
    // A meeting and a file job never run at once (see activity.h).
    ActivityGuard activity;
    core::PoisonMutex<std::optional<ActiveCapture>> active;
    // Captures taken by their stop, oldest first. Taken under the lock of
    // `active` before it is released, so a reader that finds the slot empty
    // after a take finds the capture here.
    core::PoisonMutex<std::vector<EndingCapture>> ending;
    std::atomic<std::uint64_t> next_id{0};
    CaptureHooks hooks;
};

inline constexpr const char* kCaptureLockPoisoned = "capture state lock poisoned";

// The capture's clock at `now`.
CaptureClock clock_at(const ActiveCapture& capture, std::chrono::steady_clock::time_point now);

// The running capture, or "no recording in progress".
core::Result<ActiveCapture*> require_recording(std::optional<ActiveCapture>& slot);

// Takes the running capture out of its slot for its stop, in one step with
// the check of its id (any capture when none is asked): of two stops of one
// capture only one takes it. None when the capture asked for is not the one
// running; an error when nothing runs and no id was asked, or the lock is
// poisoned. The capture is listed as ending from then on.
core::Result<std::optional<ActiveCapture>> take_recording(CaptureState& state,
                                                          std::optional<std::uint64_t> capture_id);

// The stop of this ending capture is done: a dictation (or a meeting without
// live taps) leaves the list of ending captures; a meeting stays while a live
// session still holds its taps.
void stop_done(CaptureState& state, std::uint64_t capture_id);

// Drops the running capture without finishing it, as the application's end
// does: its level ticker is stopped and waited for, nothing is normalised or
// announced, and its recorders finish their raw files on their own (the next
// start settles them). Does nothing when idle.
void drop_recording(CaptureState& state);

// True during a meeting, false during a dictation; none when idle or when
// the capture lock is poisoned. Waits while a start sets a capture up, so a
// capture being set up is never read as none.
std::optional<bool> is_meeting_recording(CaptureState& state);

// The running meeting's claim on the activity, for what goes on after the
// capture is taken away (its stop, its live session); none when no meeting
// records or the lock is poisoned.
ActivityHold meeting_activity(CaptureState& state);

// The running capture's live taps, in source order; empty when idle or when
// the lock is poisoned.
std::vector<std::shared_ptr<live::LiveTap>> live_taps(CaptureState& state);

}  // namespace capture
