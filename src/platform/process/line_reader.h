// A buffered reader of lines over a pipe's reading end, with an optional
// deadline per read. Bytes are handed out as read; decoding is the caller's.
#pragma once

#include "platform/process/file_descriptor.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform::process {

class LineReader {
  public:
    enum class Status {
        Line,      // a line: its bytes up to and including the line feed, or the
                   // last bytes before the end of the stream
        End,       // the stream ended before any byte
        TimedOut,  // the deadline passed first; bytes read so far stay buffered
        Failed,    // a read error (errno in error())
    };

    // A line longer than `max_line` bytes is handed out in pieces of that size.
    explicit LineReader(FileDescriptor fd, std::size_t buffer_size = 8192,
                        std::size_t max_line = 1 << 20);

    // Clears `line` and reads the next line into it. Interrupted reads are
    // retried.
    Status read_line(std::string& line,
                     std::optional<std::chrono::steady_clock::time_point> deadline = {});

    // Everything up to the end of the stream, appended to `out`. False on a read
    // error (what was read stays in `out`).
    bool read_to_end(std::string& out);

    int error() const { return error_; }

  private:
    // Refills the buffer: Line when bytes arrived, else End, TimedOut or Failed.
    Status fill(std::optional<std::chrono::steady_clock::time_point> deadline);

    FileDescriptor fd_;
    std::string buffer_;
    std::size_t start_ = 0;  // first unread byte of buffer_
    std::size_t buffer_size_;
    std::size_t max_line_;
    int error_ = 0;
};

}  // namespace platform::process
