/*
 * Sets the spin count in the environment and replaces the process image with the same program.
 */
#include "wait_policy.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kesto {

namespace {
constexpr const char* kSpinCount = "30000";
}  // namespace

void wait_briefly_at_barriers(char** argv) {
    // This also ends the restart: the new image inherits GOMP_SPINCOUNT and returns here instead
    // of executing itself again.
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) {
        return;
    }
    if (::setenv("GOMP_SPINCOUNT", kSpinCount, 1) != 0) {
        return;
    }
    // By the program's own path, so that the process keeps its name.
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink gives -1 on failure and adds no terminator, hence the spare byte kept above.
    if (length > 0) {
        path[length] = '\0';
        ::execv(path, argv);
    }
    std::fprintf(stderr,
                 "kesto: cannot restart with a short spin (%s); threads spin long at barriers\n",
                 std::strerror(errno));
    ::unsetenv("GOMP_SPINCOUNT");
}

}  // namespace kesto
