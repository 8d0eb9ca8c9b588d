/*
 * Formats a duration for messages, dropping any fraction of a millisecond.
 */
#include "engine/duration_text.h"

#include <fmt/format.h>

namespace engine {

std::string duration_text(std::chrono::steady_clock::duration limit) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    // 1500 ms stays "1500ms", 2000 ms becomes "2s" and zero "0s".
    if (ms % 1000 == 0)
        return fmt::format("{}s", ms / 1000);
    return fmt::format("{}ms", ms);
}

}  // namespace engine
