// The meeting link's sockets: the listening socket on 127.0.0.1 and the
// connections it accepts, each opened close-on-exec, so that no process the
// application starts (the web content process, the engine, ffmpeg) holds the
// port or a connection.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <system_error>
#include <utility>

namespace meet {

// Opens `acceptor` listening on 127.0.0.1:`port` (the address reusable, a
// backlog of 128); the error of the step that failed.
std::error_code open_link_acceptor(asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

// The next connection on the acceptor.
asio::awaitable<std::pair<std::error_code, asio::ip::tcp::socket>> accept_link_connection(
    asio::ip::tcp::acceptor& acceptor);

}  // namespace meet
