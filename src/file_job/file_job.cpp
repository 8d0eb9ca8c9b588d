/*
 * Admits or refuses a file job, then hands everything it needs to a coroutine spawned on the
 * runtime. The path checks come first, then the claim on the capture activity, then registration
 * in the shared state. Cancelling works on that same state: it clears the registered id and
 * cancels the polish slot.
 */
#include "file_job/file_job.h"

#include "core/log.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "engine/polish.h"
#include "file_job/job_events.h"
#include "file_job/job_run.h"

#include <filesystem>
#include <system_error>

namespace file_job {

namespace {

// The error_code overload turns an unreadable path into false instead of an exception. Links are
// followed, so a link to a regular file is accepted.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

}  // namespace

core::CommandResult start_file_job(core::App& app, std::shared_ptr<FileTranscribeState> files,
                                   capture::CaptureState& capture, FileTranscribeOptions opts,
                                   LibraryServices services) {
    if (!accepted_extension(opts.path))
        return api::command_error("unsupported_file", kUnreadableFile);
    if (!is_regular_file(opts.path)) {
        return api::command_error("file_not_found",
                                  "That file isn't there any more. Pick it again.");
    }
    // Claimed before the job is registered and held by the job until its
    // clean-up; a refused start lets it go at once.
    auto claimed = capture.activity.claim(capture::Activity::FileJob);
    if (std::holds_alternative<capture::ActivityBusy>(claimed)) {
        return api::command_error(
            "meeting_in_progress",
            "ORVEL is recording a meeting right now. Stop the meeting first.");
    }
    std::string id = core::uuid_v4();
    engine::polish::PolishJob polish;
    {
        // The test and the registration share one lock, so two starts at the same moment cannot
        // both find job_id empty. The polish job begins under that lock too, which keeps the id
        // and the slot in step.
        std::lock_guard held(files->mutex);
        if (files->job_id) {
            return api::command_error(
                "file_job_running",
                "ORVEL is already transcribing a file. Let that one finish, or stop it first.");
        }
        files->job_id = id;
        polish = engine::polish::begin(files->job_slot);
    }
    // The title and the log line are made before the path and options are moved into the job
    // below.
    std::string title = job_title(opts.path);
    LOG_INFO(kLogTarget, "[file] job {} accepted: {} chars of title, keep_audio={}", id,
             core::unicode::code_points(title), opts.keep_audio);
    FileJob job{id,
                std::move(title),
                std::move(opts),
                std::move(polish),
                std::move(files),
                std::move(services),
                std::get<capture::ActivityHold>(std::move(claimed))};
    app.runtime().spawn(run_file_job(app, std::move(job)));
    return core::Json(id);
}

bool cancel_file_job(FileTranscribeState& files) {
    std::optional<std::string> taken;
    {
        std::lock_guard held(files.mutex);
        // Taking the id and clearing it is one step under the lock, so of two simultaneous cancels
        // only one gets it.
        taken = std::exchange(files.job_id, std::nullopt);
    }
    // Called whether or not an id was registered, because the slot may still hold a running job.
    // Either finding makes the answer true.
    bool cancelled = engine::polish::cancel(files.job_slot);
    return taken.has_value() || cancelled;
}

}  // namespace file_job
