/*
 * Hands one request's state from the worker to the connection: the worker's calls change fields
 * under the mutex and then write to an eventfd, and take() drains the eventfd and reads the
 * fields. Lines are handed over once, while the refusal and the two flags stay set and are
 * repeated by each later take().
 */
#include "transcription.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace kesto {

Transcription::Transcription(TranscribeOptions options, std::function<bool()> client_gone)
    : options_(std::move(options)),
      client_gone_(std::move(client_gone)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

Transcription::~Transcription() {
    ::close(wake_fd_);
}

void Transcription::wake() {
    std::uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write only loses a
    // wake-up that an earlier one already signalled.
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Transcription::refuse(const RequestError& error) {
    {
        std::lock_guard lock(mutex_);
        refusal_ = error;
    }
    wake();
}

void Transcription::open_stream() {
    {
        std::lock_guard lock(mutex_);
        stream_open_ = true;
    }
    wake();
}

void Transcription::emit(std::string line) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    wake();
}

void Transcription::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finished_changed_.notify_all();
    wake();
}

Transcription::Update Transcription::take() {
    std::uint64_t count;
    // Drained before the fields are read: a change made after this leaves the descriptor readable,
    // so at worst the next take() finds nothing new. In the other order a wake-up could be lost.
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    Update update;
    update.refusal = refusal_;
    update.stream_open = stream_open_;
    update.lines.swap(lines_);
    update.finished = finished_;
    return update;
}

void Transcription::wait_finished() {
    std::unique_lock lock(mutex_);
    finished_changed_.wait(lock, [this] { return finished_; });
}

}  // namespace kesto
