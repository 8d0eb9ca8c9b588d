#include "core/user_notices.h"

#include "core/log.h"

#include <utility>

namespace core {

void UserNotices::add(const App& app, std::string text) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(text));
    }
    if (auto failed = app.emit_caught("app:notice", Json(nullptr)))
        LOG_WARN("halvorn", "could not tell the page about a notice: {}", *failed);
}

std::vector<std::string> UserNotices::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(waiting_, {});
}

}  // namespace core
