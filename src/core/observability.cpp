/*
 * Connects the application data folder with the daily log: one function names today's file, the
 * other starts logging.
 */
#include "core/observability.h"

#include "core/log.h"
#include "core/paths.h"

#include <ctime>

namespace observability {

core::Result<std::filesystem::path> daily_log_path() {
    auto folder = ORVEL_TRY(paths::app_data_dir());
    return folder / core::log::daily_log_file_name(std::time(nullptr));
}

core::Result<void> init_logging() {
    auto folder = ORVEL_TRY(paths::app_data_dir());
    std::error_code ec;
    // The error_code overload reports failure as a value, and a folder that already exists is no
    // error.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return core::AppError::from(ec).context("creating the application data folder " +
                                                folder.string());
    }
    return core::log::init_daily(folder);
}

}  // namespace observability
