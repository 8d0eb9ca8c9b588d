// The voice-activity model the app ships, as the build converts it.
#pragma once

#include "capture/silero_model.h"
#include "support/build_files.h"

#include <filesystem>

namespace capture_testing {

inline const std::filesystem::path kShippedModel =
    testing_support::kVadModels / capture::silero::kModelFileName;

}  // namespace capture_testing
