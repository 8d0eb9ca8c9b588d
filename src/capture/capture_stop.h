// Stopping a capture: the recorders finish their files, each source with
// samples is measured by the speech gate and loudness-normalised, a meeting's
// two sources are mixed, the outcome handed to the recording's record (which
// keeps whatever is kept for the user), the raw recordings no file handed on
// needs deleted, and everything reported in one "capture:finished" event.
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
    // When no one file handed on holds all of a meeting's audio (its sources
    // could not be mixed, or one could not be normalised): the files that
    // together do, one for each source, left for its record to keep.
    std::vector<std::filesystem::path> channels;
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
// speech gate and normalised, and a meeting's two sources are mixed. The stop
// keeps nothing for the user itself: it hands its files on, and the record
// keeps them. A step that fails costs only what it could not make: a source
// that fails is left out (its raw recording stays, one of the channels), a
// failed mix still hands on the normalised sources (with no single file:
// wavPath is empty; they are the channels). A meeting ends with
// "capture:finished" whatever failed, with the seconds the disk refused
// (lostSec). So does a dictation whose audio the disk refused; any other
// dictation with no audio left fails with the first failure. When the
// application quits during the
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
