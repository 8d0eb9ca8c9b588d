// Stopping a capture: the recorders finish their files, each source with
// samples is measured by the speech gate and loudness-normalised, a meeting's
// two sources are mixed, a meeting's audio kept when asked, the outcome
// written to the recording's record, the raw recordings deleted, and
// everything reported in one "capture:finished" event.
#pragma once

#include "capture/capture_state.h"
#include "core/app.h"
#include "core/error.h"
#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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
    // Whether the speech gate heard speech in any source, also one whose
    // file could not be prepared (a full disk): never silence for that.
    bool has_speech = false;
    double lost_sec = 0;  // audio that could not be written: the recording was cut short
    // The copy kept for the user: a meeting's file handed on when audio is
    // kept (wav_path then), else its first raw recording no file handed on
    // holds, kept whatever keep-audio says.
    std::optional<std::filesystem::path> kept_audio;
};

// The "capture:finished" payload: captureId, wavPath, durationSec, sources
// (kind, wavPath, hasSpeech, strongSpeech, speechMs, strongMs), hasSpeech,
// and lostSec: the seconds not written (0 for a whole recording).
core::Json capture_finished_json(const CaptureFinished& finished);

// How long a stop that is still preparing its audio may hold up the
// application's quit.
inline constexpr std::chrono::seconds kQuitWait{5};

// Takes the running capture and ends it, emitting "capture:finished". Blocks
// until the recorders and ffmpeg are done: run it on the blocking pool.
//
// One step after another: the recorders stop, each source is measured by the
// speech gate and normalised, a meeting's two sources are mixed, and what the
// user asked to keep is kept. A step that fails costs only what it could not
// make: a source that fails is left out, a failed mix still hands on the
// normalised sources (with no single file: wavPath is empty). A meeting ends
// with "capture:finished" whatever failed, with the seconds the disk refused
// (lostSec) and its raw recordings that no file handed on holds kept in
// Recordings when the user keeps meeting audio (removed otherwise). So does a
// dictation whose audio the disk refused; any other dictation with no audio
// left fails with the first failure. When the application quits during the
// stop, it waits kQuitWait at most: then ffmpeg is stopped, no event is sent,
// and the raw recordings stay where the next start settles them.
core::Result<CaptureFinished> stop_recording(const core::App& app, CaptureState& state);

// Takes a stop's outcome before the raw recordings go (the recording's
// record): runs on the stop's thread once every file handed on is whole on
// the disk. False when the outcome could not be put on the disk: the raw
// recordings then stay, so that what the disk holds still names audio.
using RecordOutcome = std::function<bool(const core::Result<CaptureFinished>& finished)>;

// The same for a capture already taken by take_recording (listed as ending
// until this returns), its outcome given to `record` first.
core::Result<CaptureFinished> stop_recording(const core::App& app, CaptureState& state,
                                             ActiveCapture taken, const RecordOutcome& record = {});

// What every stop does first, also one that finds nothing to stop: the tray
// and the meeting link are reset.
void reset_for_stop(CaptureState& state);

}  // namespace capture
