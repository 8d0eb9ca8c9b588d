#include "meet/recording_stop.h"

#include "capture/recording_records.h"
#include "meet/live/commands.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace meet {

StopHandOn hand_to_records(std::shared_ptr<capture::RecordingRecords> records,
                           std::uint64_t asked_in) {
    return [records = std::move(records), asked_in](
               std::uint64_t capture_id, const core::Result<capture::CaptureFinished>& finished,
               bool live_session) {
        if (!records)
            return true;
        capture::RecordingRecords::Stopped stop;
        stop.live_session = live_session;
        if (finished) {
            if (!finished->wav_path.empty())
                stop.files.push_back(finished->wav_path);
            for (const auto& source : finished->sources) {
                if (source.wav_path != finished->wav_path)
                    stop.files.push_back(source.wav_path);
            }
            stop.duration_sec = static_cast<std::int64_t>(finished->duration_sec);
            stop.has_speech = finished->has_speech;
            stop.channels = finished->channels;
        } else {
            stop.failed = true;
        }
        return records->stopped(capture_id, std::move(stop), asked_in);
    };
}

asio::awaitable<StopOutcome> stop_capture(core::App& app,
                                          std::shared_ptr<capture::CaptureState> capture,
                                          std::shared_ptr<LiveMeetingState> live,
                                          std::optional<std::uint64_t> only, StopHandOn hand_on) {
    auto taken = capture::take_recording(*capture, only);
    if (!taken) {
        capture::reset_for_stop(*capture);
        co_return std::move(taken).error();
    }
    if (!*taken)
        co_return NotRunning{only.value_or(0)};
    auto stopping = std::make_shared<capture::ActiveCapture>(std::move(**taken));
    const bool is_meeting = stopping->is_meeting;
    const std::uint64_t capture_id = stopping->id;
    // A meeting stopped before its page started its live session (or one
    // taken over whose session never started) has none to finish it; one
    // whose page stopped its session first has it still finishing.
    bool live_session = false;
    if (is_meeting && live) {
        live::stop_meeting_session(*live, stopping->taps);
        live_session = live::meeting_session_runs(*live, stopping->taps);
    }
    // A meeting's claim on the activity outlives its capture until its audio
    // is finished: no file job starts meanwhile.
    capture::ActivityHold meeting = stopping->activity;
    // Named first: g++ 12 copies a lambda made inside a co_await expression
    // bytewise and destroys both copies. The outcome goes to the record in
    // the same blocking work, before the raw recordings go: what is done with
    // its files is file work too.
    auto stop = [&app, capture, stopping, capture_id, live_session,
                 hand_on = std::move(hand_on)]() -> core::Result<capture::CaptureFinished> {
        capture::RecordOutcome record;
        if (hand_on) {
            record = [&hand_on, capture_id,
                      live_session](const core::Result<capture::CaptureFinished>& done) {
                return hand_on(capture_id, done, live_session);
            };
        }
        return capture::stop_recording(app, *capture, std::move(*stopping), record);
    };
    auto finished = co_await app.runtime().run_blocking(std::move(stop));
    meeting.reset();
    co_return std::move(finished);
}

}  // namespace meet
