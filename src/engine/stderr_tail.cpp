/*
 * Keeps a bounded queue of lines and a closed flag under one mutex, so that one thread can push
 * while others copy the text or wait for the end.
 */
#include "engine/stderr_tail.h"

#include "core/unicode.h"

namespace engine::sidecar {

void StderrTail::push(std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= kCapacity)
        lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::string StderrTail::text() const {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& line : lines_) {
        // Compares addresses, not contents: a later line equal to the first still gets its line
        // feed.
        if (&line != &lines_.front())
            joined += '\n';
        joined += line;
    }
    return joined;
}

void StderrTail::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closed_signal_.notify_all();
}

bool StderrTail::wait_closed(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a close() that ran earlier returns true at once.
    return closed_signal_.wait_for(lock, limit, [&] { return closed_; });
}

std::string stderr_tail(const StderrTail& tail) {
    return tail.text();
}

std::string stderr_suffix(std::string_view tail) {
    std::string trimmed = core::unicode::trim(tail);
    if (trimmed.empty())
        return {};
    return "\n\nkesto stderr:\n" + trimmed;
}

}  // namespace engine::sidecar
