/*
 * Creates the listening and accepted descriptors with direct system calls, so that close-on-exec
 * is set in the same call that opens them, and then hands them to asio objects, which own them
 * from there on.
 */
#include "meet/link_socket.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace meet {

namespace {

using asio::ip::tcp;

// Must be called straight after the failed call, before anything else can change errno.
std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

}  // namespace

std::error_code open_link_acceptor(tcp::acceptor& acceptor, std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return last_error();
    std::error_code bound;
    // Until this succeeds the descriptor belongs to this function, hence the close on failure;
    // afterwards the acceptor owns it, and the later steps return their error without closing it
    // here.
    acceptor.assign(endpoint.protocol(), fd, bound);
    if (bound) {
        ::close(fd);
        return bound;
    }
    // Accepts are taken as they come after a wait: a connection that went
    // away meanwhile must not block the task.
    acceptor.non_blocking(true, bound);
    if (!bound)
        acceptor.set_option(tcp::acceptor::reuse_address(true), bound);
    if (!bound)
        acceptor.bind(endpoint, bound);
    if (!bound)
        acceptor.listen(128, bound);
    return bound;
}

asio::awaitable<std::pair<std::error_code, tcp::socket>> accept_link_connection(
    tcp::acceptor& acceptor) {
    tcp::socket socket(acceptor.get_executor());
    while (true) {
        // as_tuple delivers a failed or cancelled wait as a value instead of an exception, so it
        // reaches the caller in the pair, with a socket that is not open.
        auto [waited] = co_await acceptor.async_wait(
            tcp::acceptor::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
        if (waited)
            co_return std::pair{waited, std::move(socket)};
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Nothing waiting after all (the peer left first): wait again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
                continue;
            co_return std::pair{last_error(), std::move(socket)};
        }
        std::error_code assigned;
        // Ownership passes to the socket only if this succeeds; otherwise the descriptor is closed
        // here.
        socket.assign(tcp::v4(), fd, assigned);
        if (assigned)
            ::close(fd);
        co_return std::pair{assigned, std::move(socket)};
    }
}

}  // namespace meet
