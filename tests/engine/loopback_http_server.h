// A small HTTP/1.1 server on 127.0.0.1 for tests of the engine client: each
// connection is handled on a thread of its own by the test's handler, which
// reads the parsed request and writes whatever answer (or broken answer) the
// test needs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine_test {

// Filled completely by read_request before the handler runs, so a handler works on finished data
// and does no reading of its own. The multipart body is split later, when a test calls parts().
struct HttpRequestSeen {
    std::string method;
    std::string target;
    // A header that comes twice keeps its last value, since read_request assigns by name.
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    struct Part {
        std::string name;
        std::string file_name;  // empty when the part has none
        std::string content_type;
        std::string data;
    };
    // The parts of a multipart/form-data body, in order.
    std::vector<Part> parts() const;
};

// Borrows the descriptor and never closes it. The worker thread in accept_loop closes it once the
// handler returns, so a handler must not keep the connection for later use.
class HttpConnection {
  public:
    explicit HttpConnection(int fd) : fd_(fd) {}

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // The kernel may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a
            // write to a client that has gone into an error return; without it SIGPIPE would end
            // the whole test process.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // A whole answer with a body of known length.
    bool respond(int status, std::string_view content_type, std::string_view body) {
        return send("HTTP/1.1 " + std::to_string(status) +
                    " X\r\nContent-Type: " + std::string(content_type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + std::string(body));
    }
    // The head of a chunked answer; chunks follow.
    bool start_chunked(int status) {
        return send("HTTP/1.1 " + std::to_string(status) +
                    " X\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n"
                    "Connection: close\r\n\r\n");
    }
    bool chunk(std::string_view data) {
        char size[32];
        // The size goes out in hexadecimal: 26 bytes give "1a" before the data. Empty data would
        // produce "0" and two line ends, the same bytes as end_chunks, and so end the body early.
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return send(size) && send(data) && send("\r\n");
    }
    bool end_chunks() { return send("0\r\n\r\n"); }
    // Waits until the client closes its side; false when the bound passes first.
    bool wait_for_client_close(std::chrono::milliseconds bound) {
        auto give_up = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < give_up) {
            pollfd watch{fd_, POLLIN, 0};
            // Polling in slices of 50 ms lets the deadline be checked again, so the bound is
            // overrun by about one slice at most.
            if (::poll(&watch, 1, 50) > 0) {
                char byte;
                // Bytes the client still sends are read and thrown away one at a time. Zero means
                // an orderly close and a negative result a broken connection; both count as
                // closed.
                if (::recv(fd_, &byte, 1, 0) <= 0)
                    return true;
            }
        }
        return false;
    }

  private:
    int fd_;
};

class LoopbackHttpServer {
  public:
    using Handler = std::function<void(const HttpRequestSeen&, HttpConnection&)>;

    // The thread starts last, when the listener and the port are already set, because accept_loop
    // uses the listener at once.
    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        // The address was bound with port 0, so the system picks a free port. getsockname reads it
        // back, which lets several servers run side by side.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackHttpServer() {
        // The order matters. The flag is set before the shutdown wakes the blocked accept, so the
        // loop sees it and ends. The acceptor is joined before the workers, so no thread is added
        // while they are walked. A handler that never returns would hold up the destructor here.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& worker : workers_)
            worker.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

  private:
    void accept_loop() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_)
                    return;
                continue;
            }
            // Counted before the request is read, so a connection that breaks off or sends no full
            // request counts too.
            ++connections_;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] {
                HttpRequestSeen request;
                // When the client leaves before its request is complete, the handler is not called
                // and the descriptor is just closed.
                if (read_request(fd, request)) {
                    HttpConnection connection(fd);
                    handler_(request, connection);
                }
                ::close(fd);
            });
        }
    }

    static bool read_request(int fd, HttpRequestSeen& request) {
        std::string data;
        std::size_t head_end;
        // The search covers everything received so far, so a blank line split over two reads is
        // still found. Whatever arrived behind it stays in the data as the start of the body.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(fd, data))
                return false;
        }
        std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // "POST /load HTTP/1.1" gives the method "POST" and the target "/load"; the version is
        // dropped.
        request.method = first.substr(0, first.find(' '));
        request.target = first.substr(first.find(' ') + 1);
        request.target = request.target.substr(0, request.target.find(' '));
        while (line_end != std::string::npos) {
            std::size_t next = head.find("\r\n", line_end + 2);
            // The last header line has no line end left in the head, so next is npos. The length
            // is then still huge and substr cuts it at the end of the head.
            std::string line = head.substr(line_end + 2, next - line_end - 2);
            line_end = next;
            auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            // For a value of spaces alone the search gives npos, and erase then empties the value.
            value.erase(0, value.find_first_not_of(' '));
            request.headers[name] = value;
        }
        // Without a Content-Length the body counts as empty; a chunked request body is not
        // decoded.
        std::size_t length = request.headers.count("content-length")
                                 ? std::stoul(request.headers["content-length"])
                                 : 0;
        data.erase(0, head_end + 4);
        while (data.size() < length) {
            if (!read_more(fd, data))
                return false;
        }
        request.body = data.substr(0, length);
        return true;
    }

    static bool read_more(int fd, std::string& data) {
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Written by the destructor's thread and read by the acceptor's, hence atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// Walks the body from delimiter to delimiter. A request without a content type or without a
// boundary gives an empty list.
inline std::vector<HttpRequestSeen::Part> HttpRequestSeen::parts() const {
    std::vector<Part> out;
    auto type = headers.find("content-type");
    if (type == headers.end())
        return out;
    auto at = type->second.find("boundary=");
    if (at == std::string::npos)
        return out;
    // The 9 skips "boundary=". The rest of the header value is taken as it stands, so the boundary
    // must come last and without quotes.
    std::string delimiter = "--" + type->second.substr(at + 9);
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // Two dashes right after a delimiter mark the end of the whole body, not another part.
        if (body.compare(pos, 2, "--") == 0)
            break;
        pos += 2;  // CRLF
        std::size_t head_end = body.find("\r\n\r\n", pos);
        // The line end before the next delimiter belongs to the delimiter, so it is searched along
        // with it and stays out of the part's data.
        std::size_t next = body.find("\r\n" + delimiter, head_end);
        std::string head = body.substr(pos, head_end - pos);
        Part part;
        part.data = body.substr(head_end + 4, next - head_end - 4);
        auto value_of = [&](const std::string& key) {
            // The first match wins. The text name=" also occurs inside filename=", so the name has
            // to stand before the file name in the part's head.
            auto k = head.find(key + "=\"");
            if (k == std::string::npos)
                return std::string();
            k += key.size() + 2;
            return head.substr(k, head.find('"', k) - k);
        };
        part.name = value_of("name");
        part.file_name = value_of("filename");
        auto ct = head.find("Content-Type: ");
        if (ct != std::string::npos)
            part.content_type = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
        out.push_back(std::move(part));
        // Steps over the line end only, so that the next search finds the delimiter that closed
        // this part.
        pos = next + 2;
        pos = body.find(delimiter, pos);
    }
    return out;
}

}  // namespace engine_test
