#include "app/fatal.h"

#include "core/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace app {

void tell_fatal(std::string_view message) {
    LOG_ERROR("halvorn", "{}", message);
    std::string line = "orvel: " + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

[[noreturn]] void fatal(std::string_view message) {
    tell_fatal(message);
    // Other threads may be running: end at once, without static destructors.
    std::_Exit(kFatalStatus);
}

}  // namespace app
