/*
 * Builds the map from a command's name to its handler by passing one local table, empty at first,
 * through the add function of one area after another. Those functions register their rows on the
 * reference they get, with add_sync or add_async in the areas that define them this way, and the
 * filled table goes to the caller by value.
 */
#include "api/command_table.h"

#include "api/capture_api.h"
#include "api/desktop_api.h"
#include "api/engine_api.h"
#include "api/feedback_api.h"
#include "api/file_job_api.h"
#include "api/folder_check_api.h"
#include "api/input_api.h"
#include "api/kept_edits_api.h"
#include "api/library_api.h"
#include "api/live_meeting_api.h"
#include "api/meet_api.h"
#include "api/pending_work_api.h"
#include "api/system_api.h"
#include "api/updater_api.h"

namespace api {

core::CommandTable command_table() {
    core::CommandTable table;
    system_api::add_system_commands(table);
    folder_check_api::add_folder_check_commands(table);
    add_desktop_commands(table);
    library_api::add_library_commands(table);
    engine_api::add_engine_commands(table);
    capture_api::add_capture_commands(table);
    input_api::add_input_commands(table);
    file_job_api::add_file_job_commands(table);
    live_meeting_api::add_live_meeting_commands(table);
    meet_api::add_meet_commands(table);
    feedback_api::add_feedback_commands(table);
    updater_api::add_updater_commands(table);
    pending_work_api::add_pending_work_commands(table);
    kept_edits_api::add_kept_edits_commands(table);
    return table;
}

}  // namespace api
