// The file job's events and their payloads, and the target of its log lines.
// A failure to emit is ignored.
#pragma once

#include "core/app.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace file_job {

inline constexpr const char* kLogTarget = "halvorn::api::file_api";

// The answer to a file that is not media the job can read.
inline constexpr const char* kUnreadableFile = "ORVEL couldn't read this file.";

inline constexpr const char* kProgressEvent = "file-transcribe:progress";
inline constexpr const char* kFinishedEvent = "file-transcribe:finished";
inline constexpr const char* kFailedEvent = "file-transcribe:failed";

// Stage "preparing" or "transcribing".
void emit_file_progress(const core::App& app, const std::string& job_id, std::string_view stage,
                        std::int64_t processed_cs, std::int64_t total_cs, const std::string& title);
void emit_file_finished(const core::App& app, const std::string& job_id,
                        const std::string& meeting_id);
void emit_file_failed(const core::App& app, const std::string& job_id, const std::string& message,
                      bool cancelled);

}  // namespace file_job
