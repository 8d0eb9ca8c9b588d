/*
 * Passes one permit between holders through a State shared by the semaphore, its permits and its
 * tickets. enqueue() either takes a free permit or joins the line, and take() turns a ticket whose
 * waiter is `woken` into a Permit. release() and abandon() both give the permit back through
 * pass_on(), under the queue's lock.
 */
#include "core/semaphore.h"

#include "core/panic.h"

namespace core {

using detail::WaitQueue;

struct Semaphore::State : WaitQueue {
    bool free = true;  // nobody holds the permit or has been handed it; guarded by the queue
};

namespace {

// The permit is being given back: to the first waiter in line, or freed.
void pass_on(WaitQueue::Lock& lock, bool& free) {
    // `free` stays false here, so try_acquire() cannot grab the permit before the woken waiter
    // resumes.
    if (detail::Waiter* next = lock.front()) {
        lock.wake(*next);
    } else {
        free = true;
    }
}

}  // namespace

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Semaphore::Permit::release() {
    // Emptying state_ first makes a second release() do nothing; the local pointer keeps the State
    // alive until the lock is gone.
    if (auto state = std::move(state_)) {
        WaitQueue::Lock lock(*state);
        pass_on(lock, state->free);
    }
}

Semaphore::Ticket& Semaphore::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        abandon();
        state_ = std::move(other.state_);
        waiter_ = std::move(other.waiter_);
    }
    return *this;
}

void Semaphore::Ticket::abandon() {
    if (!waiter_)
        return;
    {
        WaitQueue::Lock lock(*state_);
        lock.remove(*waiter_);
        // `woken` is read under the lock, so a permit that arrived before the removal is noticed
        // and passed on.
        if (waiter_->woken)
            pass_on(lock, state_->free);
    }
    waiter_.reset();
    state_.reset();
}

std::optional<Semaphore::Permit> Semaphore::Ticket::take() {
    {
        WaitQueue::Lock lock(*state_);
        if (!waiter_->woken)
            return std::nullopt;
    }
    // With waiter_ cleared, the ticket's destructor finds nothing to abandon and cannot give away
    // the permit returned here.
    waiter_.reset();
    return Permit(std::move(state_));
}

asio::awaitable<Semaphore::Permit> Semaphore::Ticket::wait() {
    if (!waiter_)
        panic("waiting on a spent semaphore ticket");
    for (;;) {
        if (auto permit = take())
            co_return std::move(*permit);
        co_await WaitQueue::wait(state_, waiter_);
    }
}

asio::awaitable<std::optional<Semaphore::Permit>> Semaphore::Ticket::wait_for(
    std::chrono::steady_clock::duration limit) {
    if (!waiter_)
        panic("waiting on a spent semaphore ticket");
    if (auto permit = take())
        co_return permit;
    co_await WaitQueue::wait_for(state_, waiter_, limit);
    // Looks once more, so a permit that came just as the limit ran out is still returned.
    co_return take();
}

Semaphore::Semaphore() : state_(std::make_shared<State>()) {}

Semaphore::Ticket Semaphore::enqueue() {
    auto waiter = std::make_shared<detail::Waiter>();
    {
        WaitQueue::Lock lock(*state_);
        if (state_->free) {
            state_->free = false;
            waiter->woken = true;
        } else {
            lock.push_back(*waiter);
        }
    }
    return Ticket(state_, std::move(waiter));
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
    // The place is taken when the returned awaitable starts running, not when acquire() is called.
    Ticket ticket = enqueue();
    co_return co_await ticket.wait();
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    WaitQueue::Lock lock(*state_);
    if (!state_->free)
        return std::nullopt;
    state_->free = false;
    return Permit(state_);
}

}  // namespace core
