#include "server.h"

#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace kesto {
namespace {

// Connections served at once. At the limit, the connection that has waited
// longest for the rest of its request makes room, so slow clients never
// starve the application's own requests.
constexpr int kMaxConnections = 64;
// How long one read may wait (the whole request has a deadline of its own).
constexpr timeval kRequestTimeout{60, 0};

std::atomic<int> active_connections{0};

// The connections still reading their requests, by when they were accepted.
struct Unfinished {
    std::mutex mutex;
    std::map<int, std::chrono::steady_clock::time_point> reading;

    void add(int fd) {
        std::lock_guard lock(mutex);
        reading[fd] = std::chrono::steady_clock::now();
    }
    void remove(int fd) {
        std::lock_guard lock(mutex);
        reading.erase(fd);
    }
    // Ends the oldest unfinished request; false when there is none. Its
    // thread still owns the socket and closes it.
    bool cut_oldest() {
        std::lock_guard lock(mutex);
        auto oldest =
            std::min_element(reading.begin(), reading.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (oldest == reading.end()) {
            return false;
        }
        ::shutdown(oldest->first, SHUT_RDWR);
        reading.erase(oldest);
        return true;
    }
};

Unfinished unfinished;

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Server::Server(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(fd_);
        errno = error;
        fail("bind");
    }
    if (::listen(fd_, 64) != 0) {
        int error = errno;
        ::close(fd_);
        errno = error;
        fail("listen");
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(fd_);
        errno = error;
        fail("getsockname");
    }
    port_ = ntohs(address.sin_port);
}

Server::~Server() {
    ::close(fd_);
}

void Server::run(WhisperWorker& worker) {
    for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        if (active_connections.fetch_add(1) >= kMaxConnections && !unfinished.cut_oldest()) {
            active_connections.fetch_sub(1);
            ::close(client);
            continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kRequestTimeout, sizeof kRequestTimeout);
        unfinished.add(client);
        try {
            std::thread([client, &worker] {
                serve_connection(client, worker, [client] { unfinished.remove(client); });
                active_connections.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            unfinished.remove(client);
            active_connections.fetch_sub(1);
            ::close(client);
        }
    }
}

}  // namespace kesto
