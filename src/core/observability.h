// The application's logging set-up: today's log file in the application data
// folder.
#pragma once

#include "core/error.h"

#include <filesystem>

namespace observability {

// "log_" + today's local date + ".txt" in the application data folder.
core::Result<std::filesystem::path> daily_log_path();

// Creates the application data folder and starts logging into today's file,
// and into each next day's file when the application runs on past midnight.
core::Result<void> init_logging();

}  // namespace observability
