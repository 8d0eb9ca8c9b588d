// What the user is told once, by the main page, about work the back end did
// on its own (what a start-up found and settled). The page may load before or
// after a notice is added, and may load again: it takes the waiting notices
// when it loads and whenever "app:notice" says there are new ones, and a
// taken notice is never given twice.
#pragma once

#include "core/app.h"

#include <mutex>
#include <string>
#include <vector>

namespace core {

class UserNotices {
  public:
    // Keeps `text` for the page and sends "app:notice" (no payload).
    void add(const App& app, std::string text);
    // The notices not yet taken, oldest first; none are left.
    std::vector<std::string> take();

  private:
    std::mutex mutex_;
    std::vector<std::string> waiting_;
};

}  // namespace core
