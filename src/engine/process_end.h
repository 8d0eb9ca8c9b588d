// The end of an engine process as its pipe readers see it: every one of its
// output pipes at end of file (or failing), which happens once the process
// has gone, killed or crashed; one pipe alone may be closed earlier (the
// engine closes its standard output after its ready line). The process's
// holder may ask to be told of it.
#pragma once

#include <functional>
#include <mutex>

namespace engine::sidecar {

class ProcessEnd {
  public:
    // The end comes when `readers` readers have marked theirs.
    explicit ProcessEnd(int readers = 1) : readers_left_(readers) {}

    // One reader has reached the end of its pipe. Runs the hook, once, when
    // it was the last one.
    void mark_ended();

    // Runs `hook` once at the end, on the last reader's thread (at once, on
    // this thread, when the end has come already). The hook must be short: it runs
    // under this object's lock, so it should only hand the work on.
    void on_end(std::function<void()> hook);
    // Drops the hook: once this returns it is not running and never runs.
    // The holder does this before it ends the process itself.
    void disarm();

  private:
    std::mutex mutex_;
    int readers_left_;
    std::function<void()> hook_;
};

}  // namespace engine::sidecar
