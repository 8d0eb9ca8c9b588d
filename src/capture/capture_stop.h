// Stopping a capture: the recorders finish their files, each source with
// samples is measured by the speech gate and loudness-normalised, a meeting's
// two sources are mixed, the raw recordings deleted, a meeting's audio kept
// when asked, and everything reported in one "capture:finished" event.
#pragma once

#include "capture/capture_state.h"
#include "core/app.h"
#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace capture {

struct FinishedSource {
    std::string kind;  // "mic" or "system"
    std::filesystem::path wav_path;
    bool has_speech = false;
    bool strong_speech = false;
    std::uint32_t speech_ms = 0;
    std::uint32_t strong_ms = 0;
};

struct CaptureFinished {
    std::uint64_t capture_id = 0;
    std::filesystem::path wav_path;  // the file to transcribe
    std::uint64_t duration_sec = 0;
    std::vector<FinishedSource> sources;
    bool has_speech = false;
    double lost_sec = 0;  // audio that could not be written: the recording was cut short
};

// The "capture:finished" payload: captureId, wavPath, durationSec, sources
// (kind, wavPath, hasSpeech, strongSpeech, speechMs, strongMs), hasSpeech,
// and lostSec (seconds not written) for a recording cut short.
core::Json capture_finished_json(const CaptureFinished& finished);

// Ends the running capture and emits "capture:finished". Blocks until the
// recorders and ffmpeg are done: run it on the blocking pool.
//
// One source of a meeting that fails (its recorder or its normalisation)
// does not cost the other: that source is left out and the failure logged;
// the stop fails only when no source is left, except for a meeting that
// lost audio to a full disk: it finishes without audio (no sources, an empty
// wavPath) and with its lostSec.
core::Result<CaptureFinished> stop_recording(const core::App& app, CaptureState& state);

}  // namespace capture
