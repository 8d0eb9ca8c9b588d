// The signals that end a session: while an ExitSignals lives, SIGTERM and
// SIGINT arrive on the main loop (never in a signal handler) and each one
// calls `on_signal`.
#pragma once

#include <functional>

namespace platform {

class ExitSignals {
  public:
    explicit ExitSignals(std::function<void()> on_signal);
    ~ExitSignals();
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

  private:
    static int fire(void* self);

    std::function<void()> on_signal_;
    unsigned term_ = 0;
    unsigned interrupt_ = 0;
};

}  // namespace platform
