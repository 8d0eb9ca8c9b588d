/*
 * Suspends coroutines on waiters and resumes them when they are woken, time out or are cancelled.
 * A wait stores its completion handler in the waiter; whichever of the three comes first moves it,
 * through end_wait, into the list of the Lock held at that moment. The Lock's destructor then
 * posts the collected completions. The wait number and the `suspended` pointer, both read under
 * the queue's mutex, let the losing events see that they came too late.
 */
#include "core/wait_queue.h"

#include "core/panic.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <utility>

namespace core::detail {
namespace {

template <typename Handler>
class SuspendedWaitFor final : public SuspendedWait {
  public:
    explicit SuspendedWaitFor(Handler handler)
        : work_(asio::make_work_guard(asio::get_associated_executor(handler))),
          handler_(std::move(handler)) {}

    void resume(std::error_code error, bool woken) override {
        // Taken before work_ is moved into the posted function. The work guard goes along with the
        // handler, so the executor keeps outstanding work until the handler has run.
        auto executor = work_.get_executor();
        asio::post(executor, [handler = std::move(handler_), work = std::move(work_), error,
                              woken]() mutable { std::move(handler)(error, woken); });
    }

  private:
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
    Handler handler_;
};

// Installed in the waiting coroutine's cancellation slot for one wait.
struct CancelWait {
    std::shared_ptr<WaitQueue> queue;
    std::shared_ptr<Waiter> waiter;
    std::uint64_t wait_number;

    void operator()(asio::cancellation_type_t type) const {
        if (type == asio::cancellation_type::none)
            return;
        WaitQueue::Lock lock(*queue);
        // This handler may still sit in the slot after its wait ended. A later wait has a higher
        // number, and an ended one has no `suspended`, so a late cancellation changes nothing.
        if (waiter->wait_number == wait_number && waiter->suspended) {
            lock.end_wait(*waiter, asio::error::operation_aborted, false);
        }
    }
};

void begin_wait(std::shared_ptr<WaitQueue> queue, std::shared_ptr<Waiter> waiter,
                std::unique_ptr<SuspendedWait> suspended, asio::cancellation_slot slot,
                std::optional<std::chrono::steady_clock::duration> limit,
                const asio::any_io_executor& executor) {
    WaitQueue::Lock lock(*queue);
    if (waiter->suspended)
        panic("a second wait on a waiter that is already waited on");
    std::uint64_t number = ++waiter->wait_number;
    waiter->suspended = std::move(suspended);
    // The wake came before the wait: the handler is completed with no timer or cancellation
    // installed, and is posted when `lock` goes out of scope.
    if (waiter->woken) {
        lock.end_wait(*waiter, {}, true);
        return;
    }
    if (slot.is_connected())
        slot.emplace<CancelWait>(queue, waiter, number);
    if (limit) {
        waiter->deadline = std::make_unique<asio::steady_timer>(executor, *limit);
        waiter->deadline->async_wait([queue, waiter, number](std::error_code error) {
            if (error)
                return;  // the wait ended first and dropped the timer
            WaitQueue::Lock lock(*queue);
            // The timer may have expired, with its handler already queued without an error, just
            // as the waiter was woken; dropping the timer cannot take that back, so the wait is
            // checked again here.
            if (waiter->wait_number == number && waiter->suspended) {
                lock.end_wait(*waiter, {}, false);
            }
        });
    }
}

// Completes with (error, woken): operation_aborted when cancelled, woken false
// when the time limit ran out first.
template <typename Token>
auto async_wait(std::shared_ptr<WaitQueue> queue, std::shared_ptr<Waiter> waiter,
                std::optional<std::chrono::steady_clock::duration> limit, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, bool)>(
        [](auto handler, std::shared_ptr<WaitQueue> queue, std::shared_ptr<Waiter> waiter,
           std::optional<std::chrono::steady_clock::duration> limit) {
            // The slot and the executor are read from the handler before it is moved away below.
            asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
            asio::any_io_executor executor = asio::get_associated_executor(handler);
            auto suspended =
                std::make_unique<SuspendedWaitFor<decltype(handler)>>(std::move(handler));
            begin_wait(std::move(queue), std::move(waiter), std::move(suspended), slot, limit,
                       executor);
        },
        token, std::move(queue), std::move(waiter), limit);
}

}  // namespace

WaitQueue::Lock::Lock(WaitQueue& queue) : queue_(queue), lock_(queue.mutex_) {}

WaitQueue::Lock::~Lock() {
    // Unlocked by hand because lock_ would otherwise be released only after this body, with the
    // completions posted under the mutex.
    lock_.unlock();
    for (auto& r : resumptions_)
        r.wait->resume(r.error, r.woken);
}

void WaitQueue::Lock::push_back(Waiter& waiter) {
    // The stored iterator lets remove() erase without a search; list iterators stay valid while
    // other waiters come and go. The waiter must not be in line already, or its first place would
    // be lost.
    waiter.place = queue_.line_.insert(queue_.line_.end(), &waiter);
    waiter.queued = true;
}

void WaitQueue::Lock::remove(Waiter& waiter) {
    if (!waiter.queued)
        return;
    queue_.line_.erase(waiter.place);
    waiter.queued = false;
}

Waiter* WaitQueue::Lock::front() const {
    return queue_.line_.empty() ? nullptr : queue_.line_.front();
}

void WaitQueue::Lock::wake(Waiter& waiter) {
    remove(waiter);
    // Stays set when nobody is suspended yet, so that the next wait on this waiter completes at
    // once.
    waiter.woken = true;
    if (waiter.suspended)
        end_wait(waiter, {}, true);
}

void WaitQueue::Lock::wake_all() {
    while (Waiter* waiter = front())
        wake(*waiter);
}

// Needs a wait in progress, which the callers check first. Moving `suspended` out leaves it null,
// so one wait cannot be completed twice.
void WaitQueue::Lock::end_wait(Waiter& waiter, std::error_code error, bool woken) {
    waiter.deadline.reset();
    resumptions_.push_back({std::move(waiter.suspended), error, woken});
}

asio::awaitable<void> WaitQueue::wait(std::shared_ptr<WaitQueue> queue,
                                      std::shared_ptr<Waiter> waiter) {
    co_await async_wait(std::move(queue), std::move(waiter), std::nullopt, asio::use_awaitable);
}

asio::awaitable<bool> WaitQueue::wait_for(std::shared_ptr<WaitQueue> queue,
                                          std::shared_ptr<Waiter> waiter,
                                          std::chrono::steady_clock::duration limit) {
    co_return co_await async_wait(std::move(queue), std::move(waiter), limit, asio::use_awaitable);
}

}  // namespace core::detail
