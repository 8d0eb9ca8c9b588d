/*
 * Each registration owns a waiter linked into the notifier's queue, and both are held by
 * shared_ptr, so a registration can outlive its Notifier. List changes and wake-ups happen under
 * WaitQueue::Lock.
 */
#include "core/notifier.h"

#include "core/panic.h"

namespace core {

using detail::WaitQueue;

Notifier::Registration& Notifier::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The old waiter must leave its queue before its pointers are overwritten. Moving then
        // empties `other`, whose destructor finds nothing to unregister.
        unregister();
        queue_ = std::move(other.queue_);
        waiter_ = std::move(other.waiter_);
    }
    return *this;
}

void Notifier::Registration::unregister() {
    if (!waiter_)
        return;
    {
        // The inner scope ends the lock before queue_.reset(), which may free the queue.
        WaitQueue::Lock lock(*queue_);
        lock.remove(*waiter_);
    }
    waiter_.reset();
    queue_.reset();
}

asio::awaitable<void> Notifier::Registration::wait() {
    if (!waiter_)
        panic("waiting on an empty notifier registration");
    co_await WaitQueue::wait(queue_, waiter_);
}

asio::awaitable<bool> Notifier::Registration::wait_for(std::chrono::steady_clock::duration limit) {
    if (!waiter_)
        panic("waiting on an empty notifier registration");
    co_return co_await WaitQueue::wait_for(queue_, waiter_, limit);
}

Notifier::Notifier() : queue_(std::make_shared<WaitQueue>()) {}

Notifier::Registration Notifier::register_interest() {
    auto waiter = std::make_shared<detail::Waiter>();
    {
        WaitQueue::Lock lock(*queue_);
        lock.push_back(*waiter);
    }
    return Registration(queue_, std::move(waiter));
}

void Notifier::notify_all() {
    WaitQueue::Lock lock(*queue_);
    lock.wake_all();
}

}  // namespace core
