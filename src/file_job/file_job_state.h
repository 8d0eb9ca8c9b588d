// The file transcription job's shared state, created empty at set-up and kept
// until exit: no job registered and an empty job slot.
#pragma once

#include "engine/polish_slot.h"

#include <mutex>
#include <optional>
#include <string>

namespace file_job {

struct FileTranscribeState {
    std::mutex mutex;
    // The registered job; cleared by a cancel or by the job's own clean-up.
    std::optional<std::string> job_id;
    // The running job's polish slot; shut down at exit.
    engine::polish::MeetingPolishState job_slot;
};

}  // namespace file_job
