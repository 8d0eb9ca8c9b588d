// The meeting link's shared state, created empty at set-up and kept until
// exit: the speaker timeline of the meeting being recorded (and those of the
// last few meetings, found by their capture), the pairing code, the user's
// own name and the call's title as the browser extension reported them, the
// listener task, the automatic start and stop's call tracking and whether the
// running meeting was started for a call.
#pragma once

#include "core/app.h"
#include "core/poison_mutex.h"
#include "meet/auto_call_state.h"
#include "meet/meet_timeline.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meet {

// One value behind a lock of its own, shared with the listener's context.
template <typename T>
using SharedSlot = std::shared_ptr<core::PoisonMutex<std::optional<T>>>;

template <typename T>
SharedSlot<T> make_slot() {
    return std::make_shared<core::PoisonMutex<std::optional<T>>>();
}

// One meeting's timeline, behind its own lock.
using TimelineHandle = std::shared_ptr<core::PoisonMutex<SpeakerTimeline>>;

// The code the user copies from Settings into the extension.
struct PairingCode {
    std::string code;  // 6 decimal digits
    std::chrono::steady_clock::time_point created;
    std::uint32_t failures = 0;
};

// The timelines of recent meetings, by their capture.
inline constexpr std::size_t kKeptMeetingTimelines = 8;
struct MeetingTimeline {
    std::uint64_t capture_id = 0;
    TimelineHandle timeline;
    // The files the meeting's capture handed on when it stopped.
    std::vector<std::filesystem::path> files;
};

struct ListenerTask {
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

struct MeetState {
    // The most recent meeting's timeline (kept, closed, after it stops).
    SharedSlot<TimelineHandle> timeline = make_slot<TimelineHandle>();
    SharedSlot<PairingCode> pairing = make_slot<PairingCode>();
    SharedSlot<std::string> self_name = make_slot<std::string>();
    SharedSlot<std::string> title = make_slot<std::string>();
    std::mutex listener_mutex;
    std::optional<ListenerTask> listener;
    core::PoisonMutex<AutoCallState> call;
    std::atomic<bool> auto_started{false};
    core::PoisonMutex<std::deque<MeetingTimeline>> meetings;
    AutoStopDelays delays;
};

// Wall-clock milliseconds since 1970 (0 for a clock before it).
std::int64_t now_ms();

// A copy of the user's own name, if the extension reported one.
std::optional<std::string> self_name(MeetState& state);

void emit_title(const core::App& app, const std::string& title);
void emit_paired(const core::App& app);
void emit_self_name(const core::App& app, const std::string& name);

// A meeting capture started: a new open timeline (with the title already
// known), kept as the current one and under the capture's id; the
// auto-started flag; the listener started unless it runs.
void open_timeline(MeetState& state, core::App& app, std::uint64_t capture_id, bool auto_start);

// Any capture stop begins: clears the auto-started flag and closes the
// current timeline (which keeps its reports for the polish pass).
void close_timeline(MeetState& state);

// A meeting capture ended with these files: the polish pass of those files
// later finds the meeting's timeline by them.
void remember_meeting_files(MeetState& state, std::uint64_t capture_id,
                            std::vector<std::filesystem::path> files);

// The recording paused or resumed: meeting time leaves the pause out.
void pause_timeline(MeetState& state);
void resume_timeline(MeetState& state);

// The timeline of the current meeting, or none before the first meeting.
TimelineHandle current_timeline(MeetState& state);

// The timeline of the meeting recorded by that capture, while it is one of
// the last few meetings.
TimelineHandle timeline_of_capture(MeetState& state, std::uint64_t capture_id);

// The timeline of the meeting whose capture handed on any of these files.
TimelineHandle timeline_of_files(MeetState& state, const std::vector<std::filesystem::path>& files);

// dominant_speaker under the timeline's lock; none without a timeline or
// when its lock is broken.
std::optional<std::pair<std::int32_t, std::string>> dominant_speaker(const TimelineHandle& timeline,
                                                                     std::int64_t from_cs,
                                                                     std::int64_t to_cs);

}  // namespace meet
