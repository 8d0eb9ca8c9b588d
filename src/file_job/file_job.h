// File transcription: an audio or video file converted with ffmpeg,
// transcribed by the polish runner and saved in the library as a meeting
// whose source is "file". At most one job runs at a time, and none while a
// meeting records or is still being finished (see capture/activity.h). The
// job reports through three events:
//   "file-transcribe:progress" {jobId, stage, processedCs, totalCs, title}
//   "file-transcribe:finished" {jobId, meetingId}
//   "file-transcribe:failed"   {jobId, message, cancelled}
#pragma once

#include "capture/capture_state.h"
#include "core/app.h"
#include "core/dispatch.h"
#include "file_job/file_job_state.h"
#include "file_job/file_options.h"
#include "library/records.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace file_job {

// What the job asks of the library once it has a transcript.
struct LibraryServices {
    // Stores the meeting and exports it; answers the new meeting's id, or the
    // store's command error.
    std::function<asio::awaitable<core::CommandResult>(library::MeetingInput)> save;
    // Names speaker 0 of the saved meeting "Speaker 1" and re-syncs its export.
    std::function<asio::awaitable<void>(std::string meeting_id)> name_speaker;
};

// Checks the request, registers the job and starts it; answers the job id at
// once, or "unsupported_file", "file_not_found", "meeting_in_progress" or
// "file_job_running" with nothing registered.
core::CommandResult start_file_job(core::App& app, std::shared_ptr<FileTranscribeState> files,
                                   capture::CaptureState& capture, FileTranscribeOptions opts,
                                   LibraryServices services);

// Takes the registered job away and cancels the running one. True when there
// was either.
bool cancel_file_job(FileTranscribeState& files);

}  // namespace file_job
