// A request that cannot be served: the HTTP status and the error body's code
// and message that answer it.
#pragma once

#include <stdexcept>
#include <string>

namespace kesto {

class RequestError : public std::runtime_error {
  public:
    RequestError(int status, std::string code, const std::string& message)
        : std::runtime_error(message), status_(status), code_(std::move(code)) {}

    int status() const { return status_; }
    const std::string& code() const { return code_; }

  private:
    int status_;
    std::string code_;
};

// The peer went away (or never finished its request): nothing can be answered.
class ConnectionClosed : public std::runtime_error {
  public:
    ConnectionClosed() : std::runtime_error("connection closed") {}
};

}  // namespace kesto
