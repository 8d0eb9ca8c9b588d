// Reading one HTTP/1.x request from a connected socket: the request line, the
// header fields and the whole body (Content-Length or chunked).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesto {

struct HttpRequest {
    std::string method;
    std::string path;  // the target without its query
    std::string version;
    // Field names in lower case, values without surrounding blanks, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first field of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct RequestLimits {
    std::size_t max_head_bytes = 64 * 1024;
    std::size_t max_body_bytes = 0;
    // The whole request, head and body, must have arrived within this.
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(60);
    // Body bytes all connections together may hold while reading.
    std::size_t buffered_budget = std::size_t{3} << 30;
};

// Parses the request line and header fields (the text before the empty line,
// without it). Throws RequestError for malformed or unsupported heads.
HttpRequest parse_request_head(std::string_view head);

// Reads one request from `fd`. `check_head` sees the request line and fields
// before any body byte is read (and may throw to refuse it). Answers "100
// Continue" when the client expects it. Throws RequestError when the request
// is malformed or too large, or the bytes buffered for bodies of all
// connections would pass the limits' budget; ConnectionClosed when the peer
// closes, stalls, or has not sent the whole request by the deadline.
HttpRequest read_request(int fd, const RequestLimits& limits,
                         const std::function<void(const HttpRequest&)>& check_head = {});

}  // namespace kesto
