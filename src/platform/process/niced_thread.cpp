#include "platform/process/niced_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

namespace platform::process {

void run_niced(int nice_increment, const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread worker;
    const auto niced = [&] {
        // Linux keeps a nice value per thread: this one's, by its id. Should
        // the change be refused, the work still runs, at the caller's.
        const auto self = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int current = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, self, current + nice_increment);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    try {
        worker = std::thread(niced);
    } catch (const std::system_error&) {
        // No thread to be had: the work is still done, at the caller's
        // priority, rather than lost.
        work();
        return;
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace platform::process
