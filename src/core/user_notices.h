// What the user is told once, by the main page, about work the back end did
// on its own (what a start-up found and settled). The page may load before or
// after a notice is added, and may load again: it takes the waiting notices
// when it loads and whenever "app:notice" says there are new ones, and a
// taken notice is never given twice. The app's notices are also kept in a
// small file until the page took them: a start that dies before its page
// took a notice leaves it to the next start, which tells it.
#pragma once

#include "core/app.h"

#include <asio/thread_pool.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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
    // Notices kept in memory only.
    UserNotices() = default;
    // Notices kept in `file` too, which `writer` (a pool for blocking work)
    // replaces whole after each change; those an earlier run left there wait
    // for the page again.
    UserNotices(std::filesystem::path file, asio::thread_pool& writer);

    // Keeps `text` for the page and sends "app:notice" (no payload).
    void add(const App& app, std::string text, NoticeKind kind = NoticeKind::Plain);
    // The notices not yet taken, oldest first; none are left.
    std::vector<UserNotice> take_notices();
    // The same, their texts only.
    std::vector<std::string> take();

  private:
    // The file and what is still to be written into it.
    struct Kept {
        std::filesystem::path file;
        asio::thread_pool* writer = nullptr;
        std::mutex mutex;
        // The notices as they stood at the last change, not written yet.
        std::optional<std::string> pending;
        // Held while the file is written: one write at a time.
        std::mutex write_mutex;
    };
    // Has the file written with the notices as they stand now.
    void keep();

    std::mutex mutex_;
    std::vector<UserNotice> waiting_;
    std::shared_ptr<Kept> kept_;
};

// A notice as the page reads it: {"text", "kind": "plain" | "keptAudio"}.
Json notice_json(const UserNotice& notice);

// The notices a file of them holds, oldest first; none when there is no
// file, and the readable ones of a damaged file.
std::vector<UserNotice> read_notices(const std::filesystem::path& file);

}  // namespace core
