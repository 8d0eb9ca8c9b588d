#include "core/log.h"

#include <cstdio>

namespace core::log {

bool enabled(Level level, std::string_view) { return level >= Level::Error; }

void write(Level, std::string_view target, std::string message, const Fields&) {
    std::fprintf(stdout, "%.*s: %s\n", int(target.size()), target.data(), message.c_str());
}

}  // namespace core::log
