// An asynchronous mutex: one holder at a time, waiters served strictly in the
// order in which they began to wait. It is the one-permit semaphore under
// another name, so it shares its rules: a cancelled lock() leaves the line and
// never takes the lock, and a lock handed to it at that moment goes on to the
// next waiter. Usable from any thread; a waiter resumes on its own executor.
//
//   auto guard = co_await mutex.lock();
#pragma once

#include "core/semaphore.h"

#include <asio/awaitable.hpp>

#include <optional>

namespace core {

class AsyncMutex {
  public:
    // Holds the lock until destroyed or unlock(). Move-only; a
    // default-constructed or unlocked guard holds nothing.
    class Guard {
      public:
        Guard() = default;
        void unlock() { permit_.release(); }
        bool owns_lock() const { return permit_.held(); }
        explicit operator bool() const { return owns_lock(); }

      private:
        friend class AsyncMutex;
        explicit Guard(Semaphore::Permit permit) : permit_(std::move(permit)) {}
        Semaphore::Permit permit_;
    };

    asio::awaitable<Guard> lock();
    // The lock when it is free and nobody waits; never waits.
    std::optional<Guard> try_lock();

  private:
    Semaphore semaphore_;
};

}  // namespace core
