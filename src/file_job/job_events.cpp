/*
 * Builds the JSON payloads of the file job's progress, finished and failed events and sends them
 * through one shared helper. The helper turns a failed send into a debug line, so the course of a
 * job never depends on whether its events went out. A cancelled job is reported through the failed
 * event as well, told apart by its "cancelled" flag.
 */
#include "file_job/job_events.h"

#include "core/log.h"

namespace file_job {

namespace {

// A non-empty result from emit_caught is the failure's text; it is logged and goes no further, so
// the callers have nothing to check.
void emit(const core::App& app, std::string_view event, const core::Json& payload) {
    if (auto failure = app.emit_caught(event, payload))
        LOG_DEBUG(kLogTarget, "{} not sent: {}", event, *failure);
}

}  // namespace

void emit_file_progress(const core::App& app, const std::string& job_id, std::string_view stage,
                        std::int64_t processed_cs, std::int64_t total_cs,
                        const std::string& title) {
    core::Json payload = core::Json::object();
    payload["jobId"] = job_id;
    payload["stage"] = stage;
    payload["processedCs"] = processed_cs;
    payload["totalCs"] = total_cs;
    payload["title"] = title;
    emit(app, kProgressEvent, payload);
}

void emit_file_finished(const core::App& app, const std::string& job_id,
                        const std::string& meeting_id) {
    core::Json payload = core::Json::object();
    payload["jobId"] = job_id;
    payload["meetingId"] = meeting_id;
    emit(app, kFinishedEvent, payload);
}

void emit_file_failed(const core::App& app, const std::string& job_id, const std::string& message,
                      bool cancelled) {
    core::Json payload = core::Json::object();
    payload["jobId"] = job_id;
    payload["message"] = message;
    payload["cancelled"] = cancelled;
    emit(app, kFailedEvent, payload);
}

}  // namespace file_job
