// A loopback TCP port for a server the tests start, taken from below the
// range the system hands out to whoever asks for any port (a bind to port 0,
// a connection's own end): no other program's pick can take it between its
// choice here and the server's bind. A lock file of its own, held while this
// lives, keeps it from the tests' other picks.
#pragma once

namespace e2e {

class ReservedPort {
  public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int number() const { return number_; }

  private:
    int number_ = 0;
    int lock_fd_ = -1;
};

}  // namespace e2e
