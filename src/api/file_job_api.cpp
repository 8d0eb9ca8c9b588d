/*
 * Starts and cancels the file transcription job. The start gathers the job's state, the capture
 * state and the library's database from the call, and passes the library's functions along as
 * callbacks, so the job can save a meeting and name its speaker without calling the library
 * commands itself.
 */
#include "api/file_job_api.h"

#include "api/library_api.h"
#include "capture/capture_state.h"
#include "core/db.h"
#include "file_job/file_job.h"

namespace api::file_job_api {

namespace {

// The library's save and speaker naming, over the application's library.
file_job::LibraryServices library_services(core::App& app, std::shared_ptr<core::Db> db) {
    file_job::LibraryServices services;
    // Each callback holds its own share of the database, which therefore lives as long as the
    // services do. The application is held by reference only and has to outlive them.
    services.save = [&app, db](library::MeetingInput meeting) {
        return library_api::save_meeting_and_export(app, db, std::move(meeting));
    };
    services.name_speaker = [&app, db](std::string meeting_id) {
        return library_api::name_file_speaker(app, db, std::move(meeting_id));
    };
    return services;
}

asio::awaitable<core::CommandResult> file_transcribe_start(core::Call& call) {
    auto files = call.state<file_job::FileTranscribeState>("files");
    auto capture = call.state<capture::CaptureState>("capture");
    auto db = call.state<core::Db>("db");
    auto opts = call.arg<file_job::FileTranscribeOptions>("opts");
    co_return file_job::start_file_job(call.app(), std::move(files), *capture, std::move(opts),
                                       library_services(call.app(), std::move(db)));
}

asio::awaitable<core::CommandResult> file_transcribe_cancel(core::Call& call) {
    auto files = call.state<file_job::FileTranscribeState>("files");
    co_return core::Json(file_job::cancel_file_job(*files));
}

}  // namespace

void add_file_job_commands(core::CommandTable& table) {
    table.add_async("file_transcribe_start", file_transcribe_start);
    table.add_async("file_transcribe_cancel", file_transcribe_cancel);
}

}  // namespace api::file_job_api
