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

// What a notice is about: a notice of audio kept in Recordings lets the user
// open that folder from it.
enum class NoticeKind { Plain, KeptAudio };

struct UserNotice {
    std::string text;
    NoticeKind kind = NoticeKind::Plain;

    bool operator==(const UserNotice&) const = default;
};

class UserNotices {
  public:
    // Keeps `text` for the page and sends "app:notice" (no payload).
    void add(const App& app, std::string text, NoticeKind kind = NoticeKind::Plain);
    // The notices not yet taken, oldest first; none are left.
    std::vector<UserNotice> take_notices();
    // The same, their texts only.
    std::vector<std::string> take();

  private:
    std::mutex mutex_;
    std::vector<UserNotice> waiting_;
};

// A notice as the page reads it: {"text", "kind": "plain" | "keptAudio"}.
Json notice_json(const UserNotice& notice);

}  // namespace core
