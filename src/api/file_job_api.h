// The file transcription commands: file_transcribe_start and
// file_transcribe_cancel, over the file job.
#pragma once

#include "core/dispatch.h"

namespace api::file_job_api {

void add_file_job_commands(core::CommandTable& table);

}  // namespace api::file_job_api
