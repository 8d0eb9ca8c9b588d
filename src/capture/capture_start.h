// Starting a capture: a dictation records the microphone; a meeting also
// records what the default output plays, each source with a live tap.
#pragma once

#include "capture/capture_state.h"
#include "core/app.h"
#include "core/error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace capture {

struct StartRequest {
    std::string profile;  // "dictation" or "meeting"
    std::optional<std::string> mic_device_id;
    bool keep_audio = false;
    std::optional<bool> auto_start;
};

// The refusal of a meeting while a file transcription job runs or unwinds.
struct FileTranscribeInProgress {
    std::string to_string() const {
        return "ORVEL is transcribing a file right now. Stop that first, or wait for it to finish.";
    }
};

// Chooses the devices, starts one recorder per source and the HUD ticker,
// stores the running capture, writes its record and answers its id (the
// first capture of the process is 1; a refused start takes no id). The
// record is flushed to the disk: run it on the blocking pool.
core::Result<std::uint64_t> start_recording(const core::App& app, CaptureState& state,
                                            const StartRequest& request);

}  // namespace capture
