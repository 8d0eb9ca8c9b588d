// The lines of a transcription's event stream, one JSON object each:
//   {"type":"progress","progress":N}
//   {"type":"segment","start":S,"end":E,"text":T}   times in seconds of the sent audio
//   {"type":"result","text":T}
//   {"type":"error","code":C,"message":M}
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kesto {

// Each event ends with a line feed. Text that is not valid UTF-8 has its bad
// bytes replaced (U+FFFD).
std::string progress_event(int percent);
std::string segment_event(double start, double end, std::string_view text);
std::string result_event(std::string_view text);
std::string error_event(std::string_view code, std::string_view message);

// Joins texts whose byte boundaries may fall inside a UTF-8 character (the
// decoder's tokens are bytes): `take` returns its input with an incomplete
// character at the end held back and the held bytes of the previous call put
// in front.
class Utf8Joiner {
  public:
    std::string take(std::string_view text);
    // Whatever is still held (an incomplete character).
    std::string rest() { return std::exchange(held_, {}); }

  private:
    std::string held_;
};

}  // namespace kesto
