// The waiting machinery shared by the semaphore (and through it the async
// mutex) and the notifier: waiters kept in arrival order under one mutex, and
// the suspension of a coroutine until its waiter is woken.
//
// A suspended coroutine is never resumed under the queue's mutex nor inline on
// the waking thread: its completion is posted to its own executor once the
// mutex is released. A waiting coroutine whose wait is cancelled (Asio
// per-operation cancellation) resumes with operation_aborted and leaves its
// waiter as it was: still in line, or already woken. What an abandoned waiter
// gives back is decided by its owner.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace core::detail {

// A coroutine suspended on a waiter, with its completion handler type-erased.
class SuspendedWait {
  public:
    virtual ~SuspendedWait() = default;
    // Posts the completion (error, woken) to the coroutine's own executor.
    virtual void resume(std::error_code error, bool woken) = 0;
};

// One task's place in a WaitQueue. Every field is guarded by the queue's mutex.
struct Waiter {
    bool queued = false;  // in the line
    bool woken = false;   // woken; its owner has not consumed that yet
    std::list<Waiter*>::iterator place;
    std::unique_ptr<SuspendedWait> suspended;      // the wait in progress, if any
    std::unique_ptr<asio::steady_timer> deadline;  // its time limit, if any
    std::uint64_t wait_number = 0;                 // tells the current wait from stale handlers
};

class WaitQueue {
  public:
    // Holds the queue's mutex. Waits woken under it resume after it unlocks.
    class Lock {
      public:
        explicit Lock(WaitQueue& queue);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        void push_back(Waiter& waiter);
        // Takes the waiter out of the line; nothing when it is not in it.
        void remove(Waiter& waiter);
        // The first waiter in line, or null.
        Waiter* front() const;
        // Takes the waiter out of the line (when in it) and marks it woken.
        void wake(Waiter& waiter);
        void wake_all();
        // Ends the waiter's wait in progress with this outcome.
        void end_wait(Waiter& waiter, std::error_code error, bool woken);

      private:
        struct Resumption {
            std::unique_ptr<SuspendedWait> wait;
            std::error_code error;
            bool woken;
        };
        WaitQueue& queue_;
        std::unique_lock<std::mutex> lock_;
        std::vector<Resumption> resumptions_;
    };

    // Suspends the calling coroutine until the waiter is woken; completes at
    // once when it already is. A cancelled wait throws operation_aborted.
    // One wait at a time per waiter.
    static asio::awaitable<void> wait(std::shared_ptr<WaitQueue> queue,
                                      std::shared_ptr<Waiter> waiter);
    // The same with a time limit: false when the limit ran out first.
    static asio::awaitable<bool> wait_for(std::shared_ptr<WaitQueue> queue,
                                          std::shared_ptr<Waiter> waiter,
                                          std::chrono::steady_clock::duration limit);

  private:
    std::mutex mutex_;
    std::list<Waiter*> line_;
};

}  // namespace core::detail
