// Wakes every task that registered interest, including one that registered
// and has not begun to wait yet: register first, then test the condition,
// then wait, and a notification between the test and the wait is not lost.
//
//   auto registration = notifier.register_interest();
//   if (!ready()) co_await registration.wait();
//
// A registration is woken by the first notification after it was made and
// stays woken: its later waits complete at once. Dropping it unregisters.
// Cancelling a wait (Asio per-operation cancellation) throws
// operation_aborted and keeps the registration. Usable from any thread; a
// waiting coroutine resumes on its own executor.
#pragma once

#include "core/wait_queue.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace core {

class Notifier {
  public:
    // Move-only; it must not be moved or destroyed while a wait on it is in
    // progress.
    class Registration {
      public:
        Registration() = default;
        Registration(Registration&& other) noexcept = default;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration() { unregister(); }

        // Completes when a notification has come since registration.
        asio::awaitable<void> wait();
        // The same with a time limit: false when the limit ran out first.
        asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit);

      private:
        friend class Notifier;
        Registration(std::shared_ptr<detail::WaitQueue> queue,
                     std::shared_ptr<detail::Waiter> waiter)
            : queue_(std::move(queue)), waiter_(std::move(waiter)) {}
        void unregister();

        std::shared_ptr<detail::WaitQueue> queue_;
        std::shared_ptr<detail::Waiter> waiter_;
    };

    Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    Registration register_interest();
    // Wakes every registration made before this call.
    void notify_all();

  private:
    std::shared_ptr<detail::WaitQueue> queue_;
};

}  // namespace core
