#include "capture/capture_stop.h"

#include "capture/hud_level.h"
#include "capture/media.h"
#include "capture/vad.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace capture {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCaptureStopLog = "halvorn::capture";
constexpr std::uint32_t kUnknownMs = std::numeric_limits<std::uint32_t>::max();

// A recorded source on its way through the stop: its raw recording and what
// the steps made of it so far.
struct SourceInWork {
    FinishedSource finished;  // its wav_path is set once normalised
    fs::path raw;
};

// One stop's work, handed from step to step.
struct Stopping {
    ActiveCapture& capture;
    media::RunPriority priority;
    // True once the application has been quitting for longer than the stop
    // may hold it up.
    std::function<bool()> quit_outlasted;

    std::vector<recorder::RecorderResult> recorded = {};  // in start order
    std::vector<SourceInWork> sources = {};
    // Raw recordings whose audio is in no file handed on: the user's only copy.
    std::vector<fs::path> unfinished = {};
    std::vector<fs::path> made = {};             // the scratch files this stop wrote
    std::optional<core::AppError> failure = {};  // the first step that failed
    bool given_up = false;                       // the application quit meanwhile
    timing::CaptureTiming timing = {};
    CaptureFinished finished = {};

    // Logs a failed step and keeps the first failure for the answer.
    void failed(std::string_view step, core::AppError error) {
        LOG_ERROR(kCaptureStopLog, "capture {}: {}: {}", finished.capture_id, step, error.chain());
        if (error.find<media::RunGivenUp>())
            given_up = true;
        if (!failure)
            failure = std::move(error);
    }
    bool quitting() {
        given_up = given_up || quit_outlasted();
        return given_up;
    }
};

// Counts from the first time it sees the runtime stopping (the application
// quits); true once that has lasted `grace`.
std::function<bool()> quit_outlasted(const core::Runtime& runtime,
                                     std::chrono::milliseconds grace) {
    auto since = std::make_shared<std::optional<Clock::time_point>>();
    return [&runtime, grace, since] {
        if (!runtime.stopping())
            return false;
        if (!*since)
            *since = Clock::now();
        return Clock::now() - **since >= grace;
    };
}

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// One ffmpeg run into a fresh scratch file, checked complete and flushed to
// the disk (the raw recording it replaces goes later); a failed run leaves no
// file.
core::Result<fs::path> run_into_scratch(
    Stopping& s, const std::function<core::Result<void>(const fs::path&)>& run) {
    auto output = paths::temp_wav_path();
    auto ran = run(output);
    if (ran)
        ran = media::check_complete(output);
    if (ran)
        ran = media::flush_output(output);
    if (!ran) {
        remove_quietly(output);
        return std::move(ran).error();
    }
    s.made.push_back(output);
    return output;
}

// Step 1: every recorder finishes its file, in start order. A recorder that
// cannot be stopped is left out.
void stop_recorders(Stopping& s) {
    for (auto& handle : s.capture.recorders) {
        auto result = recorder::stop_recorder(handle);
        if (!result) {
            s.failed(fmt::format("source {} could not be stopped, leaving it out",
                                 source_debug_name(handle.source)),
                     std::move(result).error());
            continue;
        }
        LOG_DEBUG(kCaptureStopLog, "source {}: {} samples → {}", source_debug_name(result->source),
                  result->samples, result->wav_path.string());
        s.finished.lost_sec = std::max(s.finished.lost_sec, result->lost_sec);
        s.recorded.push_back(std::move(*result));
    }
    if (s.recorded.empty() && !s.failure)
        s.failed("stop", core::AppError("no audio was captured"));
}

// The gate's figures for one raw recording, read and measured at the stop's
// priority; a file it cannot read, or whose header its recorder could not
// write, counts as speech, so that nothing is skipped for want of a
// measurement.
FinishedSource measure(Stopping& s, const recorder::RecorderResult& result) {
    FinishedSource source;
    source.kind = std::string(source_kind(result.source));
    auto started = Clock::now();
    std::optional<core::AppError> unreadable;
    std::optional<vad::SpeechGate> gate;
    if (result.header_unwritten) {
        // Its header may say it holds nothing: what the gate would read.
        unreadable =
            core::AppError::format("the header of {} was never written", result.wav_path.string());
    } else {
        media::run_at(s.priority, [&] {
            auto measured = vad::speech_gate_of_wav(result.wav_path);
            if (measured)
                gate = *measured;
            else
                unreadable = std::move(measured).error();
        });
    }
    s.timing.gate += Clock::now() - started;
    if (!gate) {
        LOG_WARN(kCaptureStopLog, "speech gate failed, assuming speech: {}", unreadable->chain());
        source.has_speech = true;
        source.strong_speech = true;
        source.speech_ms = kUnknownMs;
        source.strong_ms = kUnknownMs;
        return source;
    }
    source.has_speech = gate->has_speech;
    source.strong_speech = vad::strong_speech(*gate);
    source.speech_ms = gate->speech_ms;
    source.strong_ms = gate->strong_ms;
    LOG_DEBUG(kCaptureStopLog,
              "[{}] speech gate: has_speech={} strong={} peak={:.1f} dBFS floor={:.1f} dBFS "
              "speech={} ms strong_ms={} ms",
              source.kind, source.has_speech, source.strong_speech, gate->peak_db, gate->floor_db,
              source.speech_ms, source.strong_ms);
    return source;
}

// Step 2: the speech gate over each recording with samples: what it
// measures is the recording's speech, whatever the later steps make of its
// files. When none has samples and no audio was lost, the first recorder's
// (empty) file goes on marked as holding no speech.
void measure_sources(Stopping& s) {
    for (const auto& result : s.recorded) {
        if (result.samples == 0 || s.quitting())
            continue;
        s.sources.push_back({measure(s, result), result.wav_path});
        s.finished.has_speech |= s.sources.back().finished.has_speech;
    }
    if (s.sources.empty() && !s.recorded.empty() && s.finished.lost_sec == 0) {
        const auto& first = s.recorded.front();
        FinishedSource silent;
        silent.kind = std::string(source_kind(first.source));
        s.sources.push_back({std::move(silent), first.wav_path});
    }
}

// Step 3: each source loudness-normalised into the scratch folder. A source
// that fails is left out; its raw recording is unfinished.
void normalise_sources(Stopping& s, const std::optional<fs::path>& ffmpeg) {
    if (!ffmpeg && !s.sources.empty())
        s.failed("normalise", core::AppError("ffmpeg binary not found"));
    std::vector<SourceInWork> normalised;
    for (auto& source : s.sources) {
        if (!ffmpeg || s.quitting()) {
            s.unfinished.push_back(source.raw);
            continue;
        }
        auto started = Clock::now();
        auto output = run_into_scratch(s, [&](const fs::path& out) {
            return media::normalize(*ffmpeg, source.raw, out, s.priority, s.quit_outlasted);
        });
        timing::add_capture_step(s.timing, Clock::now() - started);
        if (!output) {
            s.failed(
                fmt::format("[{}] could not be normalised, leaving it out", source.finished.kind),
                std::move(output).error());
            s.unfinished.push_back(source.raw);
            continue;
        }
        source.finished.wav_path = std::move(*output);
        normalised.push_back(std::move(source));
    }
    s.sources = std::move(normalised);
}

// Step 4: the file to transcribe: the only source's, or the mix of two. A
// failed mix keeps the sources (they serve the polish pass) but hands on no
// single file.
void mix_sources(Stopping& s, const std::optional<fs::path>& ffmpeg) {
    if (s.sources.size() == 1) {
        s.finished.wav_path = s.sources.front().finished.wav_path;
    } else if (s.sources.size() == 2 && ffmpeg && !s.quitting()) {
        auto started = Clock::now();
        auto mixed = run_into_scratch(s, [&](const fs::path& out) -> core::Result<void> {
            auto args = ORVEL_TRY(media::mix_args(s.sources[0].finished.wav_path,
                                                  s.sources[1].finished.wav_path, out));
            return media::run_ffmpeg(*ffmpeg, args, out, s.priority, s.quit_outlasted)
                .context("ffmpeg mix failed");
        });
        s.timing.mix += Clock::now() - started;
        if (mixed)
            s.finished.wav_path = std::move(*mixed);
        else
            s.failed("mix", std::move(mixed).error());
    }
    s.timing.sources = s.sources.size();
    LOG_INFO("halvorn::timing", "{}", timing::capture_line(s.timing));
}

// Step 5: a meeting whose audio no one file handed on holds names the files
// that together do, one for each source: its normalised file, else its raw
// recording. Its record keeps them as their mix (it keeps the raw
// recordings themselves when nothing was handed on). A dictation's raw
// recording no file holds stays in the scratch folder, where its record
// keeps it.
void name_channels(Stopping& s) {
    const bool whole = !s.finished.wav_path.empty() && s.unfinished.empty();
    if (s.capture.is_meeting && !s.sources.empty() && !whole) {
        for (const auto& source : s.sources)
            s.finished.channels.push_back(source.finished.wav_path);
        for (const auto& raw : s.unfinished)
            s.finished.channels.push_back(raw);
    }
    for (const auto& raw : s.unfinished)
        LOG_WARN(kCaptureStopLog, "capture {}: its raw recording {} is left to its record",
                 s.finished.capture_id, raw.string());
}

// Step 7, once the recording's record holds the outcome: the raw recordings
// go, but those whose audio no file handed on holds.
void remove_raw_recordings(Stopping& s) {
    for (const auto& result : s.recorded) {
        if (std::find(s.unfinished.begin(), s.unfinished.end(), result.wav_path) ==
            s.unfinished.end())
            remove_quietly(result.wav_path);
    }
}

// The application quit while the stop still ran: the files it made go, the
// raw recordings stay where the next start settles them as interrupted.
core::AppError give_up(Stopping& s) {
    for (const auto& file : s.made)
        remove_quietly(file);
    LOG_WARN(kCaptureStopLog,
             "capture {}: the application quit before its recording was prepared; its raw "
             "recordings stay for the next start",
             s.finished.capture_id);
    return core::AppError("the application quit before the recording was prepared");
}

// Step 6: what the steps made, for the record and the finish. A meeting
// always has an outcome, whatever failed; so does a dictation whose audio
// the disk refused whole. A dictation with no audio handed on fails instead:
// when its raw recording holds audio, that is its only copy, never a
// dictation without speech.
core::Result<CaptureFinished> outcome(Stopping& s) {
    CaptureFinished& finished = s.finished;
    if (s.sources.empty() && !s.capture.is_meeting &&
        (finished.lost_sec == 0 || !s.unfinished.empty()))
        return std::move(s.failure).value_or(core::AppError("no audio was captured"));
    for (auto& source : s.sources)
        finished.sources.push_back(std::move(source.finished));
    if (!finished.has_speech) {
        LOG_INFO(kCaptureStopLog,
                 "no speech detected in any source — transcription will be skipped");
    }
    return finished;
}

// Step 8: "capture:finished" with the outcome.
void announce(const core::App& app, CaptureState& state, bool is_meeting,
              const CaptureFinished& finished) {
    if (is_meeting && state.hooks.meeting_finished) {
        std::vector<fs::path> files;
        if (!finished.wav_path.empty())
            files.push_back(finished.wav_path);
        for (const auto& source : finished.sources)
            files.push_back(source.wav_path);
        state.hooks.meeting_finished(finished.capture_id, files);
    }
    LOG_INFO(kCaptureStopLog, "capture {} finished: {} ({}s, {} source(s))", finished.capture_id,
             finished.wav_path.string(), finished.duration_sec, finished.sources.size());
    if (finished.lost_sec > 0) {
        LOG_WARN(kCaptureStopLog,
                 "capture {} was cut short: {:.1f} s of audio could not be written",
                 finished.capture_id, finished.lost_sec);
    }
    app.emit("capture:finished", capture_finished_json(finished));
}

}  // namespace

core::Json capture_finished_json(const CaptureFinished& finished) {
    core::Json sources = core::Json::array();
    for (const auto& source : finished.sources) {
        sources.push_back(core::Json{
            {"kind", source.kind},
            {"wavPath", source.wav_path.string()},
            {"hasSpeech", source.has_speech},
            {"strongSpeech", source.strong_speech},
            {"speechMs", source.speech_ms},
            {"strongMs", source.strong_ms},
        });
    }
    core::Json out{
        {"captureId", finished.capture_id},     {"wavPath", finished.wav_path.string()},
        {"durationSec", finished.duration_sec}, {"sources", std::move(sources)},
        {"hasSpeech", finished.has_speech},
    };
    out["lostSec"] = std::round(finished.lost_sec * 10) / 10;
    return out;
}

void reset_for_stop(CaptureState& state) {
    if (state.hooks.tray_recording)
        state.hooks.tray_recording(false);
    if (state.hooks.stopping)
        state.hooks.stopping();
}

core::Result<CaptureFinished> stop_recording(const core::App& app, CaptureState& state) {
    auto taken = take_recording(state, std::nullopt);
    if (!taken) {
        reset_for_stop(state);
        return std::move(taken).error();
    }
    return stop_recording(app, state, std::move(**taken));
}

core::Result<CaptureFinished> stop_recording(const core::App& app, CaptureState& state,
                                             ActiveCapture taken, const RecordOutcome& record) {
    // Whatever the steps come to, a page that loads afterwards no longer
    // finds this capture stopping.
    struct Done {
        CaptureState& state;
        std::uint64_t id;
        ~Done() { stop_done(state, id); }
    } done{state, taken.id};
    reset_for_stop(state);
    ActiveCapture* capture = &taken;

    // A meeting's live transcription finishes beside this stop: its reading
    // and ffmpeg runs stay out of the way. A dictation's are what the user
    // waits for.
    Stopping s{
        .capture = *capture,
        .priority =
            capture->is_meeting ? media::RunPriority::Background : media::RunPriority::Normal,
        .quit_outlasted = quit_outlasted(app.runtime(), kQuitWait),
    };
    s.finished.capture_id = capture->id;
    s.finished.duration_sec = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - capture->started).count());
    stop_hud_ticker(capture->hud_ticker);

    stop_recorders(s);
    measure_sources(s);
    const auto ffmpeg = paths::find_executable("ffmpeg");
    normalise_sources(s, ffmpeg);
    mix_sources(s, ffmpeg);
    // A stop that took the capture as it started waits for its record to be
    // written before it hands the record anything.
    auto to_record = [&](const core::Result<CaptureFinished>& outcome) {
        if (!record)
            return true;
        if (capture->recorded.valid())
            capture->recorded.wait();
        return record(outcome);
    };
    if (s.given_up) {
        core::Result<CaptureFinished> given_up = give_up(s);
        to_record(given_up);
        return given_up;
    }
    name_channels(s);
    auto finished = outcome(s);
    // The record names the files handed on before the raw recordings go: a
    // kill at any instant leaves it naming audio that is there.
    if (to_record(finished))
        remove_raw_recordings(s);
    else
        LOG_WARN(kCaptureStopLog,
                 "capture {}: its record could not be written; its raw recordings stay",
                 s.finished.capture_id);
    if (finished)
        announce(app, state, capture->is_meeting, *finished);
    return finished;
}

}  // namespace capture
