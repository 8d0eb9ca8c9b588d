/*
 * Leaves an empty file, readable and writable by its owner alone, in the application data folder.
 * write_marker returns whichever step failed, and the public function turns that into one warning,
 * so its caller learns nothing of it.
 */
#include "desktop/show_window_marker.h"

#include "core/atomic_file.h"
#include "core/error.h"
#include "core/log.h"
#include "core/paths.h"

#include <filesystem>

namespace autostart {

namespace {

core::Result<void> write_marker() {
    auto folder = ORVEL_TRY(paths::app_data_dir());
    std::error_code ec;
    // A folder that already exists leaves ec clear, so only a real failure returns below.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + folder.string());
    return core::replace_file_atomically(folder / kShowWindowMarker, "", 0600)
        .context("cannot write " + (folder / kShowWindowMarker).string());
}

}  // namespace

void leave_show_window_marker() {
    if (auto written = write_marker(); !written)
        LOG_WARN("halvorn::autostart", "autostart: could not leave the show-window marker: {}",
                 written.error().chain());
}

}  // namespace autostart
