/*
 * Formats answers as strings and leaves sending them to write_all, which is the one function here
 * that touches a descriptor. A whole answer states its length up front. A streamed one is
 * stream_head, then any number of chunk results, then kLastChunk; without that last piece the
 * client cannot tell a finished stream from a broken one.
 */
#include "http_response.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kesto {
namespace {

std::string_view reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Content";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        // The status number still goes out as given; only the phrase is generic.
        default:
            return "Error";
    }
}

}  // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may accept only part of the data, so the loop goes on with the remainder.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string error_body(std::string_view code, std::string_view message) {
    nlohmann::ordered_json body;
    body["error"]["code"] = code;
    body["error"]["message"] = message;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_response(int status, std::string_view body) {
    // Content-Length counts bytes, not characters, so `body` must already be in its final encoded
    // form.
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

std::string stream_head() {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
           "Transfer-Encoding: chunked\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

std::string chunk(std::string_view data) {
    if (data.empty()) {
        return {};
    }
    char size[32];
    // The size is in hex and leaves out both line ends: 26 bytes of data are announced as "1a".
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out(size, static_cast<std::size_t>(n));
    out += data;
    out += "\r\n";
    return out;
}

}  // namespace kesto
