// Work handed to the main thread from any thread, run there in the order it
// was posted (one idle source drains the queue), never inline.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class MainQueue {
  public:
    MainQueue() = default;
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    void post(std::function<void()> work);

  private:
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    unsigned source_id_ = 0;  // the scheduled drain, 0 when none
};

}  // namespace platform
