// What the user is told once, by the main page, about work the back end did
// on its own (what a start-up found and settled). The page may load before or
// after a notice is added, and may load again: it takes the waiting notices
// when it loads and whenever "app:notice" says there are new ones, and a
// taken notice is never given twice. The app's notices are also kept in a
// small file until the page took them: a start that dies before its page
// took a notice leaves it to the next start, which tells it. A notice of
// what a completion did for recordings' records is in that file before the
// records go (while the disk refuses it, they stay), and names them; once
// the page took it, the file still names them until a start no longer finds
// them: a start that completes one of them again (killed before it went)
// does not tell of it twice.
#pragma once

#include "core/app.h"
#include "core/error.h"

#include <asio/thread_pool.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core {

// What a notice is about: a notice of audio kept in Recordings lets the user
// open that folder from it.
enum class NoticeKind { Plain, KeptAudio };

struct UserNotice {
    std::string text;
    NoticeKind kind = NoticeKind::Plain;
    // How many recordings it tells of when its text counts them (0 when it
    // does not), and the ids of the records among them.
    std::size_t count = 0;
    std::vector<std::string> records;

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
    // The text of a notice that tells of `count` recordings.
    using CountedText = std::function<std::string(std::size_t count)>;
    // Tells of the recordings whose records are `records` (their ids) and of
    // `others` without a record, as `add` does, in the notice still waiting
    // that tells of the same (its kind, and its text the one `text` makes for
    // its count), which then counts them too. A record a waiting notice
    // names already is not told of again. The file is written before this
    // returns (it waits on the disk: not for the main thread or the
    // runtime's workers), whether or not anything new is told: an error when
    // it could not be (a full disk), and the records are then to stay, so
    // that a later try or start tells of them. Ok once the file holds the
    // notice (or notices are kept in memory only).
    Result<void> add_counted(const App& app, const CountedText& text, NoticeKind kind,
                             const std::vector<std::string>& records, std::size_t others = 0);
    // The notices not yet taken, oldest first; none are left. The records
    // they tell of stay told.
    std::vector<UserNotice> take_notices();
    // Forgets the records told of that are not among `left` (the ids of
    // the records a start found): those went for good.
    void forget_told_except(const std::vector<std::string>& left);
    // The same, their texts only.
    std::vector<std::string> take();

  private:
    // The file and what is still to be written into it.
    struct Kept {
        std::filesystem::path file;
        asio::thread_pool* writer = nullptr;
        std::mutex mutex;
        // The notices as they stood at the last change, not written yet, and
        // that change's number (changes are counted from 1).
        std::optional<std::string> pending;
        std::uint64_t pending_change = 0;
        std::uint64_t changes = 0;
        // The last change the file holds, and why the last write failed.
        std::uint64_t written_change = 0;
        std::optional<std::string> failure;
        // Held while the file is written: one write at a time.
        std::mutex write_mutex;
    };
    // Has the file written with the notices as they stand now, on the
    // writer; `keep_now` writes it before it returns, and says whether the
    // file holds them then.
    void keep();
    Result<void> keep_now();
    // Whether the file holds the notices as they stand (or there is none).
    bool up_to_date() const;
    // Notes the notices as they stand now as what the file is to hold; the
    // file to write, none when notices are kept in memory only, and the
    // change's number.
    std::pair<std::shared_ptr<Kept>, std::uint64_t> note_pending();
    // Writes what is pending into the file.
    static void write_pending(Kept& kept);

    std::mutex mutex_;
    std::vector<UserNotice> waiting_;
    // The records told of in notices the page took.
    std::vector<std::string> told_;
    std::shared_ptr<Kept> kept_;
};

// A notice as the page reads it: {"text", "kind": "plain" | "keptAudio"}.
Json notice_json(const UserNotice& notice);

// What a file of notices holds: the notices, oldest first, and the records
// told of in those the page took; nothing when there is no file, and what
// is readable of a damaged file.
struct KeptNotices {
    std::vector<UserNotice> waiting;
    std::vector<std::string> told;
};
KeptNotices read_notices(const std::filesystem::path& file);

}  // namespace core
