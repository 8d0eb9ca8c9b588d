// The live meeting transcription's shared state, created empty at set-up and
// kept until exit: the running session, the sessions still finishing after
// their meeting stopped, the gate that lets one session run at a time, and
// the dedicated engine of the running session.
#pragma once

#include "capture/live_tap.h"
#include "core/notifier.h"
#include "core/paths.h"
#include "core/poison_mutex.h"
#include "core/semaphore.h"
#include "engine/sidecar.h"
#include "meet/live_lines.h"

#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meet {

using TapList = std::vector<std::shared_ptr<capture::live::LiveTap>>;

// The options of engine_start_live_meeting.
struct LiveMeetingOptions {
    std::optional<std::string> language;
    std::optional<std::string> model_id;
    std::optional<std::string> prompt;
    std::optional<float> temperature;
    std::optional<std::string> live_model_id;
};

// Set by the commands only: `stop` ends the live loop, `finish` asks for the
// owed audio to be transcribed before the session ends.
struct LiveSessionControl {
    core::Notifier wake;
    std::atomic<bool> stop{false};
    std::atomic<bool> finish{false};

    // Sets the flags (finish first) and wakes the session.
    void request_stop(bool with_finish) {
        if (with_finish)
            finish.store(true);
        stop.store(true);
        wake.notify_all();
    }
};

// One entry per channel in tap order (window mode only).
struct LiveFillFigures {
    std::vector<float> untranscribed_secs;
    std::vector<float> queued_speech_secs;
    std::vector<float> speech_fraction;
};

// What the session publishes for the commands and the quit check.
struct LiveSessionStatus {
    core::PoisonMutex<std::optional<LiveFillFigures>> fill;
    std::atomic<float> avg_request_secs{0.0f};  // 0: unknown
    // The audio seconds a request carried, averaged as above (0: unknown).
    std::atomic<float> avg_request_audio_secs{0.0f};
    // Of the windows its limit closed while more speech waited, as a finish
    // sends them: the speech one held and the seconds one took, averaged as
    // above (0: unknown). Pieces are whole, so a full window holds less than
    // its limit.
    std::atomic<float> avg_full_window_secs{0.0f};
    std::atomic<float> avg_full_window_request_secs{0.0f};
    // The request the engine works on: its seconds, and whose audio it is
    // (0 the microphone's, 1 the system's).
    std::atomic<float> in_flight_secs{0.0f};
    std::atomic<std::uint32_t> in_flight_speaker{0};
    // The seconds the chunk gate holds back, the microphone's and the system's.
    std::array<std::atomic<float>, 2> carried_secs{};
    std::atomic<bool> running{true};
    // The end of its finish was told to the pages ("engine:live-finish",
    // done): a page that asks after that is no longer shown the session,
    // which leaves the finishing list a moment later.
    std::atomic<bool> finish_told{false};
    // Every line the session has shown, for a page that loads meanwhile.
    LiveLines lines;
};

struct LiveSession {
    TapList taps;
    std::shared_ptr<LiveSessionControl> control;
    std::shared_ptr<LiveSessionStatus> status;
    std::uint64_t id = 0;
};

// A session stopped while it still owed audio. Holding its taps keeps their
// journal files; the entry goes as soon as the session has ended.
struct FinishingSession {
    TapList taps;
    std::shared_ptr<LiveSessionStatus> status;
    std::uint64_t id = 0;
};

// The speaker of the system-audio channel between two points of meeting time
// (centiseconds): the participant's id (2 and up) and name, or none.
struct TimelineSpeaker {
    std::int32_t speaker = 1;
    std::optional<std::string> name;
};
using SpeakerLookup =
    std::function<std::optional<TimelineSpeaker>(std::int64_t from_cs, std::int64_t to_cs)>;

// Where a session looks for what ships beside the program, and the floor of
// its request time-out. Tests point these elsewhere.
struct LiveSessionEnvironment {
    std::function<std::vector<std::filesystem::path>()> tool_dirs = &paths::tool_dirs;
    std::chrono::steady_clock::duration min_request_timeout = std::chrono::seconds(600);
    // Gives a starting session the speaker names of its own meeting (the
    // meeting being recorded then), so a later meeting's call never names its
    // lines; none until the meeting link registers it.
    std::function<SpeakerLookup()> speakers_of_current_meeting;
    // Gives a starting session the listener of the meeting being recorded
    // (its record keeps every line); none until set-up registers it.
    std::function<LiveLinesListener()> lines_of_current_meeting;
};

struct LiveMeetingState {
    // The running session's dedicated engine process; stopped at exit.
    std::shared_ptr<engine::sidecar::SidecarSlot> engine_slot =
        std::make_shared<engine::sidecar::SidecarSlot>();
    // One session at a time, from "has the engine" to the end of its finish.
    std::shared_ptr<core::Semaphore> session_gate = std::make_shared<core::Semaphore>();
    core::PoisonMutex<std::optional<LiveSession>> current;
    std::atomic<std::uint64_t> next_session_id{0};
    core::PoisonMutex<std::list<FinishingSession>> finishing;
    std::shared_ptr<LiveSessionEnvironment> environment =
        std::make_shared<LiveSessionEnvironment>();
};

}  // namespace meet
