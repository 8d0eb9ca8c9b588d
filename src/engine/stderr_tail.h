// The last lines an engine process wrote to its standard error, shared by the
// process's handle and the thread that reads the pipe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace engine::sidecar {

class StderrTail {
  public:
    static constexpr std::size_t kCapacity = 64;

    // Appends a line, first removing the oldest when kCapacity are held.
    void push(std::string line);
    // The held lines, oldest first, joined with single line feeds.
    std::string text() const;

    // The reader has reached the end of the pipe; no line follows.
    void close();
    // Waits until close() has run or the limit has passed; true when closed.
    bool wait_closed(std::chrono::steady_clock::duration limit) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable closed_signal_;
    std::deque<std::string> lines_;
    bool closed_ = false;
};

// The kept lines as one text (StderrTail::text).
std::string stderr_tail(const StderrTail& tail);

// What start-up errors end with: "\n\nkesto stderr:\n" and the trimmed tail, or
// nothing when the tail holds only white space.
std::string stderr_suffix(std::string_view tail);

}  // namespace engine::sidecar
