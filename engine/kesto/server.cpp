#include "server.h"

#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace kesto {
namespace {

// Connections served at once; more are closed at once.
constexpr int kMaxConnections = 64;
// How long a client may take to send the rest of its request.
constexpr timeval kRequestTimeout{60, 0};

std::atomic<int> active_connections{0};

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
        if (active_connections.fetch_add(1) >= kMaxConnections) {
            active_connections.fetch_sub(1);
            ::close(client);
            continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kRequestTimeout, sizeof kRequestTimeout);
        std::thread([client, &worker] {
            serve_connection(client, worker);
            active_connections.fetch_sub(1);
        }).detach();
    }
}

}  // namespace kesto
