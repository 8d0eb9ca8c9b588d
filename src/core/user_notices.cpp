#include "core/user_notices.h"

#include "core/atomic_file.h"
#include "core/json_dump.h"
#include "core/log.h"

#include <asio/post.hpp>

#include <fstream>
#include <sstream>
#include <utility>

namespace core {

namespace {

constexpr const char* kNoticesLog = "halvorn";
constexpr mode_t kNoticesFileMode = 0600;

}  // namespace

UserNotices::UserNotices(std::filesystem::path file, asio::thread_pool& writer)
    : waiting_(read_notices(file)), kept_(std::make_shared<Kept>()) {
    kept_->file = std::move(file);
    kept_->writer = &writer;
}

void UserNotices::add(const App& app, std::string text, NoticeKind kind) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({std::move(text), kind});
    }
    keep();
    if (auto failed = app.emit_caught("app:notice", Json(nullptr)))
        LOG_WARN(kNoticesLog, "could not tell the page about a notice: {}", *failed);
}

std::vector<UserNotice> UserNotices::take_notices() {
    std::vector<UserNotice> taken;
    {
        std::lock_guard lock(mutex_);
        taken = std::exchange(waiting_, {});
    }
    if (!taken.empty())
        keep();
    return taken;
}

std::vector<std::string> UserNotices::take() {
    std::vector<std::string> texts;
    for (auto& notice : take_notices())
        texts.push_back(std::move(notice.text));
    return texts;
}

void UserNotices::keep() {
    if (!kept_)
        return;
    {
        std::lock_guard lock(mutex_);
        Json list = Json::array();
        for (const auto& notice : waiting_)
            list.push_back(notice_json(notice));
        std::lock_guard pending(kept_->mutex);
        kept_->pending = dump_json(list);
    }
    // Each write takes what is pending when it runs: the last change is
    // written last, whatever order the writes run in.
    asio::post(*kept_->writer, [kept = kept_] {
        std::lock_guard writing(kept->write_mutex);
        std::optional<std::string> content;
        {
            std::lock_guard lock(kept->mutex);
            content = std::exchange(kept->pending, std::nullopt);
        }
        if (!content)
            return;
        if (auto written = replace_file_atomically(kept->file, *content, kNoticesFileMode);
            !written)
            LOG_WARN(kNoticesLog, "the notices for the page are not kept in {}: {}",
                     kept->file.string(), written.error().chain());
    });
}

Json notice_json(const UserNotice& notice) {
    return Json{{"text", notice.text},
                {"kind", notice.kind == NoticeKind::KeptAudio ? "keptAudio" : "plain"}};
}

std::vector<UserNotice> read_notices(const std::filesystem::path& file) {
    std::vector<UserNotice> notices;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return notices;
    std::stringstream text;
    text << in.rdbuf();
    const Json list = Json::parse(text.str(), nullptr, false);
    if (!list.is_array()) {
        LOG_WARN(kNoticesLog, "the kept notices in {} are unreadable", file.string());
        return notices;
    }
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("text") || !entry["text"].is_string())
            continue;
        notices.push_back({entry["text"].get<std::string>(), entry.value("kind", "") == "keptAudio"
                                                                 ? NoticeKind::KeptAudio
                                                                 : NoticeKind::Plain});
    }
    return notices;
}

}  // namespace core
