/*
 * Gives `body` a thread with the requested stack size and joins it, so the caller's copy of `body`
 * can be passed by address.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

namespace platform {

namespace {

void* trampoline(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

core::Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(&thread, &attributes, trampoline, &body);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // The pthread calls return their error code instead of setting `errno`, where `from_errno`
        // looks for it.
        errno = rc;
        return core::AppError::from_errno();
    }
    pthread_join(thread, nullptr);
    return core::Ok{};
}

}  // namespace platform
