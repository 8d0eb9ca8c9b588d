// An unbounded channel between one sending and one receiving thread. The
// receiver learns when the sender has gone (the channel is closed) and can
// wait with a time limit; a send to a receiver that has gone fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace capture {

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
  public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver has gone (the value is dropped).
    bool send(T value) {
        if (!core_)
            return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive)
                return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (!core_)
            return;
        {
            std::lock_guard lock(core_->mutex);
            core_->sender_alive = false;
        }
        core_->ready.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
  public:
    enum class Status { Value, TimedOut, Closed };

    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The next value; none once the channel is closed and empty.
    std::optional<T> receive() {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || !core_->sender_alive; });
        return take(lock);
    }

    // Waits at most `limit` for the next value.
    Status receive_for(std::chrono::steady_clock::duration limit, T& out) {
        std::unique_lock lock(core_->mutex);
        bool woken = core_->ready.wait_for(
            lock, limit, [&] { return !core_->queue.empty() || !core_->sender_alive; });
        if (!woken)
            return Status::TimedOut;
        auto value = take(lock);
        if (!value)
            return Status::Closed;
        out = std::move(*value);
        return Status::Value;
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (core_->queue.empty())
            return std::nullopt;
        T value = std::move(core_->queue.front());
        core_->queue.pop_front();
        return value;
    }

    void release() {
        if (!core_)
            return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace capture
