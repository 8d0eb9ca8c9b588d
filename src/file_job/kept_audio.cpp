/*
 * Copies a job's converted WAV to a file the user keeps, and removes that copy again when its
 * transcript is not saved. Both calls log a failure instead of returning an error, so a copy that
 * cannot be made does not keep the transcript from being saved.
 */
#include "file_job/kept_audio.h"

#include "capture/kept_recording.h"
#include "core/error.h"
#include "core/log.h"
#include "file_job/job_events.h"
#include "library/file_names.h"

namespace file_job {

std::optional<std::filesystem::path> keep_converted_audio(const std::filesystem::path& wav,
                                                          std::string_view title,
                                                          std::string_view created_at) {
    auto kept =
        capture::keep_recording_as(wav, library::meeting_file_stem("file", title, created_at));
    if (!kept) {
        LOG_WARN(kLogTarget, "[file] could not keep the converted audio: {}", kept.error().chain());
        return std::nullopt;
    }
    LOG_INFO(kLogTarget, "[file] kept the converted audio at {}", kept->string());
    return *kept;
}

void drop_kept_audio(const std::filesystem::path& copy) {
    // A file that is already gone is no error for remove and leaves the code clear; only a real
    // failure to delete gives the warning.
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    if (ec) {
        LOG_WARN(kLogTarget, "[file] could not remove the unsaved audio copy {}: {}", copy.string(),
                 ec.message());
    } else {
        LOG_INFO(kLogTarget, "[file] removed the audio copy of a transcript that was not saved");
    }
}

}  // namespace file_job
