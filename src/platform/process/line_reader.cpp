/*
 * Splits a descriptor's byte stream into lines through one buffer whose bytes before start_ have
 * already been handed out. read_line serves from the buffer and calls fill only when no complete
 * line is there; read_to_end first takes what read_line left over, so the two can be mixed in that
 * order.
 */
#include "platform/process/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::process {

LineReader::LineReader(FileDescriptor fd, std::size_t buffer_size, std::size_t max_line)
    : fd_(std::move(fd)), buffer_size_(buffer_size), max_line_(max_line) {}

LineReader::Status LineReader::fill(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (deadline) {
        for (;;) {
            // Rounded up, so 0.3 ms left waits 1 ms instead of counting as expired.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Status::TimedOut;
            pollfd watch{fd_.get(), POLLIN, 0};
            // Capped at a minute so the count fits poll's int; a later deadline just goes round
            // the loop again. A hangup also makes poll return above 0, and the read then reports
            // the end.
            int ready =
                ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR) {
                error_ = errno;
                return Status::Failed;
            }
        }
    }
    // Consumed bytes are dropped only here, after the wait, so a timeout leaves the buffer as it
    // was.
    buffer_.erase(0, start_);
    start_ = 0;
    std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + buffer_size_);
    ssize_t n;
    do {
        n = ::read(fd_.get(), buffer_.data() + old_size, buffer_size_);
    } while (n < 0 && errno == EINTR);
    // Cuts off the part of the enlarged buffer that the read did not fill, all of it on an error
    // or at the end.
    buffer_.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
        error_ = errno;
        return Status::Failed;
    }
    return n == 0 ? Status::End : Status::Line;
}

LineReader::Status LineReader::read_line(
    std::string& line, std::optional<std::chrono::steady_clock::time_point> deadline) {
    line.clear();
    std::size_t searched = start_;
    for (;;) {
        std::size_t feed = buffer_.find('\n', searched);
        if (feed != std::string::npos) {
            // With "ab\ncd" buffered, the line is "ab\n" and start_ moves to 3.
            line.assign(buffer_, start_, feed + 1 - start_);
            start_ = feed + 1;
            return Status::Line;
        }
        if (buffer_.size() - start_ >= max_line_) {
            line.assign(buffer_, start_, max_line_);
            start_ += max_line_;
            return Status::Line;
        }
        std::size_t unread = buffer_.size() - start_;
        Status filled = fill(deadline);
        searched = unread;  // fill moved the unread bytes to the front
        if (filled == Status::Line)
            continue;
        // The stream ended without a final line feed. The remainder goes out as a line, and the
        // next call, with nothing unread, returns End.
        if (filled == Status::End && unread > 0) {
            line.assign(buffer_, start_, std::string::npos);
            start_ = buffer_.size();
            return Status::Line;
        }
        return filled;
    }
}

bool LineReader::read_to_end(std::string& out) {
    for (;;) {
        out.append(buffer_, start_, std::string::npos);
        buffer_.clear();
        start_ = 0;
        // Without a deadline fill can't time out, so the loop ends at the end of the stream or on
        // an error.
        Status filled = fill(std::nullopt);
        if (filled == Status::End)
            return true;
        if (filled == Status::Failed)
            return false;
    }
}

}  // namespace platform::process
