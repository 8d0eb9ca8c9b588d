// A raw-socket client of the meeting link, playing the browser extension:
// it writes bytes as given and reads the answer until the listener closes.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meet_test {

// Opens one loopback connection per request, writes the request's bytes, signals the end of input,
// collects what comes back until the connection ends, and splits that into status, header lines
// and body. Nothing is shared between requests, so several threads may exchange at the same time.
// Header checks compare a parsed reply with the full expected list. The port probe stands apart:
// it binds the same address for a moment to learn whether a listener could.
inline constexpr int kPort = 43117;

// Empty when this process may listen on the link's port; otherwise what to
// tell the developer.
inline std::string port_taken_message() {
    // Binding is the whole probe: it never listens, and the descriptor is closed before the answer
    // is returned, so the answer holds only for that moment.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With SO_REUSEADDR, connections of an earlier test still in TIME_WAIT do not make the port
    // look taken; a socket listening there still does.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free)
        return "";
    return "127.0.0.1:" + std::to_string(kPort) +
           " is taken by another program (a running app, another checkout's tests): run the "
           "tests in a network of their own, e.g. scripts/in_private_network ctest --test-dir "
           "build -R 'MeetLink' --output-on-failure";
}

// One open connection to the listener.
class Connection {
  public:
    // A failed connect is only recorded, so callers check connected() themselves.
    Connection() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The bound applies to each send or recv call, not to the whole exchange.
        timeval bound{30, 0};  // a hang, not a slow machine
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    }
    ~Connection() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // False once the listener has closed its side.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // write to a closed peer into an error return instead of a SIGPIPE that would end the
            // test process.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Closes only the sending direction: the listener sees end of input, while read_all can still
    // receive the answer.
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the listener closes (or resets) the connection.
    std::string read_all() {
        std::string out;
        char chunk[4096];
        while (true) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close; a negative result is a reset or the receive timeout. Each
            // ends the loop alike, keeping the bytes read so far.
            if (n <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Reply {
    std::string raw;  // empty: closed without an answer
    // Stays 0 when no complete head arrived.
    int status = 0;
    std::vector<std::string> head_lines;  // after the status line
    std::string body;
};

inline Reply parse_reply(std::string raw) {
    Reply reply;
    reply.raw = std::move(raw);
    auto end = reply.raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return reply;
    std::string head = reply.raw.substr(0, end);
    // Skips the four bytes of the blank line and keeps all that follows, without cutting at
    // Content-Length.
    reply.body = reply.raw.substr(end + 4);
    std::size_t at = 0;
    bool first = true;
    while (at <= head.size()) {
        auto next = head.find("\r\n", at);
        std::string line =
            head.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // In "HTTP/1.1 204 No Content" the three characters from offset 9 are "204". A shorter
        // first line, or one without digits there, makes substr or stoi throw.
        if (first)
            reply.status = std::stoi(line.substr(9, 3));
        else
            reply.head_lines.push_back(line);
        first = false;
        if (next == std::string::npos)
            break;
        at = next + 2;
    }
    return reply;
}

// Sends the bytes, half-closes, and reads the answer.
inline Reply exchange(std::string_view request) {
    Connection connection;
    EXPECT_TRUE(connection.connected()) << "the listener does not accept";
    // The result is ignored because the listener may close before reading everything; the reply
    // decides the test.
    connection.send(request);
    connection.finish_sending();
    return parse_reply(connection.read_all());
}

inline std::string request(std::string_view method, std::string_view target, std::string_view body,
                           std::string_view host = "127.0.0.1:43117") {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    // An empty host leaves the Host line out altogether.
    if (!host.empty())
        out += "Host: " + std::string(host) + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
    return out;
}

inline Reply post(std::string_view target, std::string_view body) {
    return exchange(request("POST", target, body));
}

// The header block every answer carries, in order.
inline void expect_link_headers(const Reply& reply, std::string_view content_type) {
    std::vector<std::string> expected{
        "Access-Control-Allow-Origin: https://meet.google.com",
        "Access-Control-Allow-Methods: POST, OPTIONS",
        "Access-Control-Allow-Headers: content-type",
        "Access-Control-Allow-Private-Network: true",
        "Content-Type: " + std::string(content_type),
        "Content-Length: " + std::to_string(reply.body.size()),
        "Connection: close",
    };
    // Comparing whole lists makes a missing, extra or reordered header fail, as does a
    // Content-Length that differs from the body bytes received.
    EXPECT_EQ(reply.head_lines, expected) << reply.raw;
}

}  // namespace meet_test
