// An asynchronous semaphore with one permit, serving its waiters strictly in
// the order in which they began to wait. A released permit goes straight to
// the first waiter in line; nobody can take it past the line.
//
//   auto permit = co_await semaphore.acquire();
//
// A wait can be split in two when the place in line must outlive one waiting:
//
//   auto ticket = semaphore.enqueue();             // takes the place now
//   auto permit = co_await ticket.wait_for(3s);    // nullopt: still in line
//   if (!permit) permit = co_await ticket.wait();  // same place
//
// Abandoning a wait (destroying the ticket, or cancelling acquire() through
// Asio per-operation cancellation) gives the place back; a permit that had
// already been handed to the abandoned waiter goes on to the next one.
// Everything here may be used from any thread; a waiting coroutine resumes on
// its own executor.
#pragma once

#include "core/wait_queue.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace core {

class Semaphore {
    struct State;

  public:
    // The held permit; released on destruction or by release(). Move-only; a
    // default-constructed or released permit holds nothing.
    class Permit {
      public:
        Permit() = default;
        Permit(Permit&& other) noexcept = default;
        Permit& operator=(Permit&& other) noexcept;
        ~Permit() { release(); }

        // Gives the permit back now: the first waiter in line gets it.
        void release();
        bool held() const { return state_ != nullptr; }
        explicit operator bool() const { return held(); }

      private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // A place in line, taken when the ticket was made. Move-only; it must not
    // be moved or destroyed while one of its waits is in progress. A ticket
    // gives one permit; after that it is spent.
    class Ticket {
      public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept;
        // Gives the place back, or the permit when it had already come.
        ~Ticket() { abandon(); }

        // Waits for the permit. Cancelling this wait throws operation_aborted
        // and keeps the place. For a time limit use wait_for: raced against a
        // timer with `||`, a permit that comes together with the timer is
        // dropped with the losing branch, and the ticket is spent.
        asio::awaitable<Permit> wait();
        // Waits at most `limit`; nullopt when the permit has not come by then,
        // with the place kept for a later wait.
        asio::awaitable<std::optional<Permit>> wait_for(std::chrono::steady_clock::duration limit);

      private:
        friend class Semaphore;
        Ticket(std::shared_ptr<State> state, std::shared_ptr<detail::Waiter> waiter)
            : state_(std::move(state)), waiter_(std::move(waiter)) {}
        void abandon();
        // The permit when it has come to this ticket; the ticket is then spent.
        std::optional<Permit> take();

        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Waiter> waiter_;
    };

    Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes a place at the end of the line (or the free permit) now.
    Ticket enqueue();
    // enqueue() and wait() in one; cancelling it gives the place back.
    asio::awaitable<Permit> acquire();
    // The permit when it is free and nobody waits; never waits.
    std::optional<Permit> try_acquire();

  private:
    std::shared_ptr<State> state_;
};

}  // namespace core
