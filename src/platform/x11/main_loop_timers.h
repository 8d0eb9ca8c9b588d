// Work run once on the main loop (the default GLib context) after a delay.
// Work still pending when the owner goes away is dropped. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace platform::x11 {

class MainLoopTimers {
  public:
    MainLoopTimers() = default;
    ~MainLoopTimers();
    MainLoopTimers(const MainLoopTimers&) = delete;
    MainLoopTimers& operator=(const MainLoopTimers&) = delete;

    void add(std::chrono::milliseconds delay, std::function<void()> work);

  private:
    struct Pending {
        MainLoopTimers* owner;
        unsigned source_id = 0;
        std::function<void()> work;
    };
    static int fire(void* data);

    std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace platform::x11
