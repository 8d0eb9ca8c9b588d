/*
 * Gathers what decides the main window's visibility at start. An autostart launch stays hidden
 * unless the marker was found; because the marker is deleted on reading, it counts for one start.
 */
#include "app/start_flags.h"

#include "core/log.h"
#include "core/paths.h"
#include "desktop/autostart.h"

#include <algorithm>

namespace app {

bool launched_by_autostart(const std::vector<std::string>& args) {
    // The whole argument must match: "--autostart=1" does not count.
    return std::find(args.begin(), args.end(), kAutostartArg) != args.end();
}

bool take_show_window_marker(const std::filesystem::path& app_data_dir) {
    std::error_code ec;
    auto marker = app_data_dir / autostart::kShowWindowMarker;
    if (!std::filesystem::exists(marker, ec))
        return false;
    std::filesystem::remove(marker, ec);
    return true;
}

StartFlags check_start(const std::vector<std::string>& args) {
    StartFlags flags;
    flags.launched_by_windows = launched_by_autostart(args);
    // Without a data folder the flag keeps its default, false, and an autostart launch stays
    // hidden.
    if (auto folder = paths::app_data_dir())
        flags.shown_after_update = take_show_window_marker(*folder);
    flags.start_with_windows = autostart::start_with_session_setting();
    // The outcome of the sync is only logged; it does not change the flags.
    auto entry = autostart::sync_run_entry(flags.start_with_windows);
    LOG_INFO("halvorn",
             "autostart: launched_by_windows={}, shown_after_update={}, start_with_windows={}, "
             "entry {}",
             flags.launched_by_windows, flags.shown_after_update,
             flags.start_with_windows ? "on" : "off", entry.display());
    return flags;
}

}  // namespace app
