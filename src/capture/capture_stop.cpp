#include "capture/capture_stop.h"

#include "audio/wav_read.h"
#include "capture/hud_level.h"
#include "capture/interrupted_recordings.h"
#include "capture/kept_recording.h"
#include "capture/media.h"
#include "capture/vad.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

namespace capture {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCaptureStopLog = "halvorn::capture";
constexpr std::uint32_t kUnknownMs = std::numeric_limits<std::uint32_t>::max();

// Stops every recorder in start order. A recorder that cannot be stopped is
// logged and left out; the first such error is kept for when none is left.
std::vector<recorder::RecorderResult> stop_recorders(std::vector<recorder::RecorderHandle>& handles,
                                                     std::optional<core::AppError>& first_error) {
    std::vector<recorder::RecorderResult> results;
    for (auto& handle : handles) {
        auto result = recorder::stop_recorder(handle);
        if (result) {
            results.push_back(std::move(*result));
            continue;
        }
        LOG_ERROR(kCaptureStopLog, "source {} could not be stopped, leaving it out: {}",
                  source_debug_name(handle.source), result.error().chain());
        if (!first_error)
            first_error = std::move(result).error();
    }
    return results;
}

// The gate's figures for one raw recording, read and measured at `priority`
// (a meeting's beside its live finish, like its ffmpeg runs); a file it
// cannot read counts as speech, so that nothing is skipped for want of a
// measurement.
FinishedSource measure(const recorder::RecorderResult& result, media::RunPriority priority,
                       timing::CaptureTiming& timing) {
    FinishedSource source;
    source.kind = std::string(source_kind(result.source));
    auto started = Clock::now();
    std::optional<core::AppError> unreadable;
    std::optional<vad::SpeechGate> gate;
    media::run_at(priority, [&] {
        auto audio = audio::read_wav_mono(result.wav_path);
        if (audio)
            gate = vad::speech_gate(audio->samples, audio->sample_rate);
        else
            unreadable = std::move(audio).error();
    });
    timing.gate += Clock::now() - started;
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

// ffmpeg may finish a file whose header claims more than a full disk took:
// such a file is refused rather than handed on as complete.
core::Result<void> check_complete(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    auto header = audio::read_wav_header(in);
    if (!header)
        return std::move(header).error().context("reading " + wav.string());
    auto data_start = static_cast<std::uint64_t>(in.tellg());
    std::error_code ec;
    auto size = std::filesystem::file_size(wav, ec);
    if (ec)
        return core::AppError::from(ec).context("reading " + wav.string());
    std::uint64_t present = size > data_start ? size - data_start : 0;
    if (present < header->data_bytes) {
        return core::AppError::format(
            "{} is incomplete: its header claims {} data bytes, {} were written (disk full?)",
            wav.string(), header->data_bytes, present);
    }
    return core::Ok{};
}

core::Result<std::filesystem::path> normalize_timed(const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& raw,
                                                    media::RunPriority priority,
                                                    timing::CaptureTiming& timing) {
    auto output = paths::temp_wav_path();
    auto started = Clock::now();
    auto normalized = media::normalize(ffmpeg, raw, output, priority);
    timing::add_capture_step(timing, Clock::now() - started);
    if (normalized)
        normalized = check_complete(output);
    if (!normalized) {
        std::error_code ec;
        std::filesystem::remove(output, ec);
        return std::move(normalized).error();
    }
    return output;
}

// Deletes the raw recordings, except those of sources that failed: they stay
// in the scratch folder.
void delete_raw_recordings(const std::vector<recorder::RecorderResult>& results,
                           const std::vector<std::filesystem::path>& failed) {
    for (const auto& result : results) {
        if (std::find(failed.begin(), failed.end(), result.wav_path) != failed.end()) {
            LOG_WARN(kCaptureStopLog, "keeping the raw recording of a failed source: {}",
                     result.wav_path.string());
            continue;
        }
        std::error_code ec;
        std::filesystem::remove(result.wav_path, ec);
    }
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
    if (finished.lost_sec > 0)
        out["lostSec"] = std::round(finished.lost_sec * 10) / 10;
    return out;
}

core::Result<CaptureFinished> stop_recording(const core::App& app, CaptureState& state) {
    if (state.hooks.tray_recording)
        state.hooks.tray_recording(false);
    if (state.hooks.stopping)
        state.hooks.stopping();

    std::optional<ActiveCapture> taken;
    {
        auto active = state.active.lock();
        if (active.poisoned())
            return core::AppError(kCaptureLockPoisoned);
        taken = std::exchange(*active, std::nullopt);
    }
    ActiveCapture* capture = ORVEL_TRY(require_recording(taken));

    CaptureFinished finished;
    finished.capture_id = capture->id;
    finished.duration_sec = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - capture->started).count());
    stop_hud_ticker(capture->hud_ticker);

    std::optional<core::AppError> failure;
    auto results = stop_recorders(capture->recorders, failure);
    if (results.empty()) {
        if (failure)
            return std::move(*failure);
        return core::AppError("no audio was captured");
    }
    for (const auto& result : results) {
        LOG_DEBUG(kCaptureStopLog, "source {}: {} samples → {}", source_debug_name(result.source),
                  result.samples, result.wav_path.string());
    }

    // A disk that refused every write leaves nothing to hand on.
    const recorder::RecorderResult* most_lost = nullptr;
    bool anything_kept = false;
    for (const auto& result : results) {
        anything_kept |= result.samples > 0;
        if (result.lost_sec > 0 && (!most_lost || result.lost_sec > most_lost->lost_sec))
            most_lost = &result;
    }
    if (most_lost && !anything_kept) {
        return core::AppError::format("the recording could not be written ({:.1f} s lost): {}",
                                      most_lost->lost_sec, most_lost->lost_reason);
    }

    auto ffmpeg = paths::find_executable("ffmpeg");
    if (!ffmpeg)
        return core::AppError("ffmpeg binary not found");

    // A meeting's live transcription finishes beside this stop: its ffmpeg
    // runs stay out of the way. A dictation's are what the user waits for.
    const auto priority =
        capture->is_meeting ? media::RunPriority::Background : media::RunPriority::Normal;
    timing::CaptureTiming timing;
    std::optional<core::AppError> normalize_failure;
    std::vector<std::filesystem::path> failed_raw;
    for (const auto& result : results) {
        if (result.samples == 0)
            continue;
        FinishedSource source = measure(result, priority, timing);
        auto normalized = normalize_timed(*ffmpeg, result.wav_path, priority, timing);
        if (!normalized) {
            LOG_ERROR(kCaptureStopLog, "[{}] could not be normalised, leaving it out: {}",
                      source.kind, normalized.error().chain());
            if (!normalize_failure)
                normalize_failure = std::move(normalized).error();
            failed_raw.push_back(result.wav_path);
            continue;
        }
        source.wav_path = std::move(*normalized);
        finished.sources.push_back(std::move(source));
        finished.lost_sec = std::max(finished.lost_sec, result.lost_sec);
    }

    if (finished.sources.empty()) {
        // A meeting whose disk filled up: its transcript comes from the live
        // lines, so the stop still ends it, without audio, and says how much
        // was lost; the raw recordings follow the keep-audio choice.
        if (normalize_failure && capture->is_meeting && most_lost) {
            LOG_WARN(kCaptureStopLog,
                     "capture {}: no audio could be prepared, {:.1f} s were lost: {}",
                     finished.capture_id, most_lost->lost_sec, normalize_failure->chain());
            finished.lost_sec = most_lost->lost_sec;
            for (const auto& raw : failed_raw) {
                std::string settled = settle_raw_recording(raw, capture->keep_audio);
                LOG_WARN(kCaptureStopLog, "raw recording of capture {}: {}", finished.capture_id,
                         settled);
            }
            if (state.hooks.meeting_finished)
                state.hooks.meeting_finished(finished.capture_id, {});
            app.emit("capture:finished", capture_finished_json(finished));
            return finished;
        }
        if (normalize_failure)
            return std::move(*normalize_failure);
        // Every source wrote 0 samples: hand on the first one's (empty) file.
        const auto& first = results.front();
        FinishedSource source;
        source.kind = std::string(source_kind(first.source));
        source.wav_path = ORVEL_TRY(normalize_timed(*ffmpeg, first.wav_path, priority, timing));
        finished.sources.push_back(std::move(source));
    }

    if (finished.sources.size() == 1) {
        finished.wav_path = finished.sources.front().wav_path;
    } else {
        auto output = paths::temp_wav_path();
        auto args = ORVEL_TRY(
            media::mix_args(finished.sources[0].wav_path, finished.sources[1].wav_path, output));
        auto started = Clock::now();
        auto mixed = media::run_ffmpeg(*ffmpeg, args, output, priority);
        if (mixed)
            mixed = check_complete(output);
        mixed = std::move(mixed).context("ffmpeg mix failed");
        timing.mix += Clock::now() - started;
        if (!mixed)
            return std::move(mixed).error();
        finished.wav_path = std::move(output);
    }
    timing.sources = finished.sources.size();
    LOG_INFO("halvorn::timing", "{}", timing::capture_line(timing));

    delete_raw_recordings(results, failed_raw);

    if (capture->is_meeting && capture->keep_audio) {
        auto kept = keep_recording(finished.wav_path);
        if (kept) {
            LOG_INFO(kCaptureStopLog, "kept recording at {}", kept->string());
            finished.wav_path = std::move(*kept);
        } else {
            LOG_WARN(kCaptureStopLog, "could not persist kept recording, leaving it in temp: {}",
                     kept.error().chain());
        }
    }

    for (const auto& source : finished.sources)
        finished.has_speech |= source.has_speech;
    if (!finished.has_speech) {
        LOG_INFO(kCaptureStopLog,
                 "no speech detected in any source — transcription will be skipped");
    }
    if (capture->is_meeting && state.hooks.meeting_finished) {
        std::vector<std::filesystem::path> files{finished.wav_path};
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
    return finished;
}

}  // namespace capture
