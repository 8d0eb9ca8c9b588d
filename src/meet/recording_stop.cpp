#include "meet/recording_stop.h"

#include "capture/dictation_audio.h"
#include "meet/live/commands.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace meet {

DictationHandOn hand_to_dictation_audio(std::shared_ptr<capture::DictationAudio> audio,
                                        std::uint64_t asked_in) {
    return [audio = std::move(audio), asked_in](const capture::CaptureFinished& finished) {
        if (!audio)
            return;
        std::vector<std::filesystem::path> files{finished.wav_path};
        for (const auto& source : finished.sources) {
            if (source.wav_path != finished.wav_path)
                files.push_back(source.wav_path);
        }
        audio->finished(finished.capture_id, std::move(files), finished.has_speech, asked_in);
    };
}

asio::awaitable<StopOutcome> stop_capture(core::App& app,
                                          std::shared_ptr<capture::CaptureState> capture,
                                          std::shared_ptr<LiveMeetingState> live,
                                          std::optional<std::uint64_t> only,
                                          DictationHandOn hand_on) {
    auto taken = capture::take_recording(*capture, only);
    if (!taken) {
        capture::reset_for_stop(*capture);
        co_return std::move(taken).error();
    }
    if (!*taken)
        co_return NotRunning{only.value_or(0)};
    auto stopping = std::make_shared<capture::ActiveCapture>(std::move(**taken));
    const bool is_meeting = stopping->is_meeting;
    if (is_meeting && live)
        (void)live::stop_meeting_session(*live, stopping->taps);
    // A meeting's claim on the activity outlives its capture until its audio
    // is finished: no file job starts meanwhile.
    capture::ActivityHold meeting = stopping->activity;
    // Named first: g++ 12 copies a lambda made inside a co_await expression
    // bytewise and destroys both copies. A dictation's files are handed on
    // in the same blocking work: what is done with them is file work too.
    auto stop = [&app, capture, stopping, is_meeting,
                 hand_on = std::move(hand_on)]() -> core::Result<capture::CaptureFinished> {
        auto finished = capture::stop_recording(app, *capture, std::move(*stopping));
        if (finished && !is_meeting && hand_on)
            hand_on(*finished);
        return finished;
    };
    auto finished = co_await app.runtime().run_blocking(std::move(stop));
    meeting.reset();
    co_return std::move(finished);
}

}  // namespace meet
