// The listening socket on 127.0.0.1 and the loop that hands each accepted
// connection to a thread of its own.
#pragma once

#include <cstdint>

namespace kesto {

class WhisperWorker;

class Server {
  public:
    // Binds 127.0.0.1:`port` (0: a free port) and listens. Throws
    // std::system_error when that fails.
    explicit Server(std::uint16_t port);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }

    // Accepts connections for ever.
    [[noreturn]] void run(WhisperWorker& worker);

  private:
    int fd_;
    std::uint16_t port_;
};

}  // namespace kesto
