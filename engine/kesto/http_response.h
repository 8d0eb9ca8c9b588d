// Writing HTTP/1.1 answers: whole JSON answers and the chunked event stream.
// Every answer closes the connection afterwards.
#pragma once

#include <string>
#include <string_view>

namespace kesto {

// Writes all of `data` to a socket or pipe; false when the peer is gone.
// (The server ignores SIGPIPE.)
bool write_all(int fd, std::string_view data);

// {"error":{"code":…,"message":…}}
std::string error_body(std::string_view code, std::string_view message);

// A complete answer with a JSON body.
std::string json_response(int status, std::string_view body);

// The head of a streamed answer of newline-delimited JSON events.
std::string stream_head();
// One chunk of a chunked body; an empty `data` is never framed (it would end
// the body).
std::string chunk(std::string_view data);
// The last chunk, which ends a chunked body.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace kesto
