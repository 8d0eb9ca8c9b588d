#include "parent_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace kesto {
namespace {

[[noreturn]] void parent_gone() {
    std::fputs("kesto: the parent process ended; exiting\n", stderr);
    ::_exit(0);
}

}  // namespace

void exit_with_parent() {
    pid_t parent = ::getppid();
    // A process descriptor of the parent becomes readable when it ends.
    int parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    if (::getppid() != parent) {
        parent_gone();
    }
    std::thread([parent, parent_fd] {
        if (parent_fd >= 0) {
            pollfd watch{parent_fd, POLLIN, 0};
            while (::poll(&watch, 1, -1) < 0) {
            }
            parent_gone();
        }
        // Without process descriptors: look at the parent now and then.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (::getppid() != parent) {
                parent_gone();
            }
        }
    }).detach();
}

}  // namespace kesto
