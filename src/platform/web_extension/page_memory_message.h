// The message the shell sends into the pages' web process when their script
// garbage should be collected in full (see page_memory_extension.cpp).
#pragma once

namespace platform {

inline constexpr const char* kCollectGarbageMessage = "orvel:collect-garbage";

}  // namespace platform
