// A blocking mutex around a value that remembers a holder that failed: when
// a guard is destroyed while an exception unwinds through it, the mutex is
// poisoned for good. A poisoned mutex still locks and still gives the value;
// each caller decides whether to use it or to report kPoisonedLockText.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace core {

// What a caller reports about a poisoned lock, after its own words, e.g.
// "database lock poisoned: " + kPoisonedLockText.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class PoisonMutex {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->poisoned_.store(true);
            }
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        // Whether a holder failed while holding the lock, now or before.
        bool poisoned() const { return owner_->poisoned_.load(); }

      private:
        friend class PoisonMutex;
        Guard(PoisonMutex& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner),
              lock_(std::move(lock)),
              exceptions_at_lock_(std::uncaught_exceptions()) {}

        PoisonMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    Guard lock() { return Guard(*this, std::unique_lock(mutex_)); }
    std::optional<Guard> try_lock() {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock())
            return std::nullopt;
        return Guard(*this, std::move(lock));
    }
    bool poisoned() const { return poisoned_.load(); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace core
