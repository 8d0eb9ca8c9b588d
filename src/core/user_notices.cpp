#include "core/user_notices.h"

#include "core/log.h"

#include <utility>

namespace core {

void UserNotices::add(const App& app, std::string text, NoticeKind kind) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({std::move(text), kind});
    }
    if (auto failed = app.emit_caught("app:notice", Json(nullptr)))
        LOG_WARN("halvorn", "could not tell the page about a notice: {}", *failed);
}

std::vector<UserNotice> UserNotices::take_notices() {
    std::lock_guard lock(mutex_);
    return std::exchange(waiting_, {});
}

std::vector<std::string> UserNotices::take() {
    std::vector<std::string> texts;
    for (auto& notice : take_notices())
        texts.push_back(std::move(notice.text));
    return texts;
}

Json notice_json(const UserNotice& notice) {
    return Json{{"text", notice.text},
                {"kind", notice.kind == NoticeKind::KeptAudio ? "keptAudio" : "plain"}};
}

}  // namespace core
