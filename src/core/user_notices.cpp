/*
 * Queues notices for the page and mirrors the queue to a file, along with the records already
 * told. A change is made under mutex_, then turned into a numbered JSON snapshot, which is written
 * on the writer pool or at once on the calling thread. Taking notices moves their records to the
 * told list, so the same recording is not counted again. Where both locks are needed, mutex_ is
 * taken before the one in Kept.
 */
#include "core/user_notices.h"

#include "core/atomic_file.h"
#include "core/json_dump.h"
#include "core/log.h"

#include <asio/post.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace core {

namespace {

constexpr const char* kNoticesLog = "halvorn";
constexpr mode_t kNoticesFileMode = 0600;

// A notice as its file keeps it: as the page reads it, with its count and
// records when it counts recordings.
Json kept_notice_json(const UserNotice& notice) {
    Json kept = notice_json(notice);
    if (notice.count > 0) {
        kept["count"] = notice.count;
        kept["records"] = notice.records;
    }
    return kept;
}

}  // namespace

// Restores both lists from the file. The state for writing sits in a shared object, so a queued
// write can outlive this one; the pool is held by pointer and must outlast the calls that post to
// it.
UserNotices::UserNotices(std::filesystem::path file, asio::thread_pool& writer)
    : kept_(std::make_shared<Kept>()) {
    auto kept = read_notices(file);
    waiting_ = std::move(kept.waiting);
    told_ = std::move(kept.told);
    kept_->file = std::move(file);
    kept_->writer = &writer;
}

void UserNotices::add(const App& app, std::string text, NoticeKind kind) {
    {
        std::lock_guard lock(mutex_);
        UserNotice notice;
        notice.text = std::move(text);
        notice.kind = kind;
        waiting_.push_back(std::move(notice));
    }
    // Called after the lock is released, because taking the snapshot locks mutex_ again.
    keep();
    // The event carries no text. If it fails, the notice still waits in the queue.
    if (auto failed = app.emit_caught("app:notice", Json(nullptr)))
        LOG_WARN(kNoticesLog, "could not tell the page about a notice: {}", *failed);
}

Result<void> UserNotices::add_counted(const App& app, const CountedText& text, NoticeKind kind,
                                      const std::vector<std::string>& records, std::size_t others) {
    bool added = false;
    {
        std::lock_guard lock(mutex_);
        // A record is known once it has been taken, or while it sits in a waiting notice.
        auto told = [this](const std::string& record) {
            return std::find(told_.begin(), told_.end(), record) != told_.end() ||
                   std::any_of(waiting_.begin(), waiting_.end(), [&record](const auto& notice) {
                       return std::find(notice.records.begin(), notice.records.end(), record) !=
                              notice.records.end();
                   });
        };
        std::vector<std::string> untold;
        for (const auto& record : records) {
            // Repeats within `records` are dropped too. With "a" already told, {a, b, b} leaves
            // just "b".
            if (!told(record) && std::find(untold.begin(), untold.end(), record) == untold.end())
                untold.push_back(record);
        }
        // `others` have no record names, so they are added without a duplicate check: one untold
        // record and 2 others make 3.
        const std::size_t count = untold.size() + others;
        if (count > 0) {
            // Counted notices are matched by kind and by building their text again from their own
            // count, so different wordings stay apart. `text` runs under mutex_ and must not call
            // back into this object.
            auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& notice) {
                return notice.count > 0 && notice.kind == kind && notice.text == text(notice.count);
            });
            // A new notice starts at count 0, so the lines below serve both a new and an existing
            // one.
            if (same == waiting_.end())
                same = waiting_.insert(waiting_.end(), UserNotice{"", kind, 0, {}});
            same->count += count;
            same->records.insert(same->records.end(), untold.begin(), untold.end());
            // The wording follows the new total: 2 waiting and 3 more give text(5).
            same->text = text(same->count);
            added = true;
        }
    }
    // Written too when nothing new is told while the file lags behind (an
    // earlier write of the same notice may have failed).
    if (!added && up_to_date())
        return Ok{};
    // Written before the page is told. A failed write is returned to the caller, but the notice is
    // queued and the event still goes out.
    auto kept = keep_now();
    if (added) {
        if (auto failed = app.emit_caught("app:notice", Json(nullptr)))
            LOG_WARN(kNoticesLog, "could not tell the page about a notice: {}", *failed);
    }
    return kept;
}

std::vector<UserNotice> UserNotices::take_notices() {
    std::vector<UserNotice> taken;
    {
        std::lock_guard lock(mutex_);
        // Emptying the queue and noting its records under one lock leaves no moment when a record
        // is neither waiting nor told, in which add_counted could count it again.
        taken = std::exchange(waiting_, {});
        for (const auto& notice : taken)
            told_.insert(told_.end(), notice.records.begin(), notice.records.end());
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

// Keeps the told list from growing without end: records missing from `left` are dropped, and one
// that comes up again would be counted as new. Waiting notices are not touched.
void UserNotices::forget_told_except(const std::vector<std::string>& left) {
    {
        std::lock_guard lock(mutex_);
        const auto forgotten = std::erase_if(told_, [&left](const std::string& record) {
            return std::find(left.begin(), left.end(), record) == left.end();
        });
        if (forgotten == 0)
            return;
    }
    keep();
}

std::pair<std::shared_ptr<UserNotices::Kept>, std::uint64_t> UserNotices::note_pending() {
    if (!kept_)
        return {nullptr, 0};
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& notice : waiting_)
        list.push_back(kept_notice_json(notice));
    // The told records travel as one extra object in the same list; read_notices recognises it by
    // its "told" key.
    if (!told_.empty())
        list.push_back(Json{{"told", told_}});
    // Taken while mutex_ is still held, so change numbers follow the order of the snapshots.
    // Otherwise an older list could replace a newer one.
    std::lock_guard pending(kept_->mutex);
    // Replaces a snapshot not yet written. Nothing is lost, since each one holds the whole state.
    kept_->pending = dump_json(list);
    kept_->pending_change = ++kept_->changes;
    return {kept_, kept_->pending_change};
}

// The posted job holds the shared Kept and not `this`, so it can run after this object is gone.
void UserNotices::keep() {
    // Each write takes what is pending when it runs: the last change is
    // written last, whatever order the writes run in.
    if (auto kept = note_pending().first)
        asio::post(*kept->writer, [kept] { write_pending(*kept); });
}

bool UserNotices::up_to_date() const {
    if (!kept_)
        return true;
    std::lock_guard lock(kept_->mutex);
    return kept_->written_change == kept_->changes;
}

// Waits for the result. If another thread has already taken this change, write_pending blocks on
// write_mutex until that write ends, so the numbers compared below are settled. With change 7
// noted and 8 written, the file already covers it.
Result<void> UserNotices::keep_now() {
    auto [kept, change] = note_pending();
    if (!kept)
        return Ok{};
    // Another write may have taken this change, or a later one, and written
    // it first: the file holds it once any of them was written.
    write_pending(*kept);
    std::lock_guard lock(kept->mutex);
    if (kept->written_change >= change)
        return Ok{};
    return AppError(kept->failure.value_or("the notices for the page are not kept"));
}

void UserNotices::write_pending(Kept& kept) {
    // Held from taking the snapshot to recording the outcome, so an older snapshot cannot land on
    // a newer one. The other lock is released during the slow write, so new changes can be noted
    // meanwhile.
    std::lock_guard writing(kept.write_mutex);
    std::optional<std::string> content;
    std::uint64_t change = 0;
    {
        std::lock_guard lock(kept.mutex);
        content = std::exchange(kept.pending, std::nullopt);
        change = kept.pending_change;
    }
    // An earlier job took the latest snapshot: three quick changes may need just one write.
    if (!content)
        return;
    auto written = replace_file_atomically(kept.file, *content, kNoticesFileMode);
    std::lock_guard lock(kept.mutex);
    if (written) {
        kept.written_change = change;
        kept.failure.reset();
    } else {
        // The snapshot is not put back. written_change stays behind, so up_to_date() is false and
        // the next write carries the full state again.
        kept.failure = "the notices for the page are not kept in " + kept.file.string() + ": " +
                       written.error().chain();
        LOG_WARN(kNoticesLog, "{}", *kept.failure);
    }
}

Json notice_json(const UserNotice& notice) {
    return Json{{"text", notice.text},
                {"kind", notice.kind == NoticeKind::KeptAudio ? "keptAudio" : "plain"}};
}

KeptNotices read_notices(const std::filesystem::path& file) {
    KeptNotices kept;
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened, such as a missing one on first use, gives empty lists without
    // a warning.
    if (!in)
        return kept;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON gives a discarded value, which is not an array and so ends in
    // the warning below.
    const Json list = Json::parse(text.str(), nullptr, false);
    if (!list.is_array()) {
        LOG_WARN(kNoticesLog, "the kept notices in {} are unreadable", file.string());
        return kept;
    }
    auto records_in = [](const Json& entry, const char* key) {
        std::vector<std::string> records;
        if (auto found = entry.find(key); found != entry.end() && found->is_array()) {
            for (const auto& record : *found) {
                if (record.is_string())
                    records.push_back(record.get<std::string>());
            }
        }
        return records;
    };
    for (const auto& entry : list) {
        // Unusable entries are skipped one by one, so the rest of the list survives.
        if (!entry.is_object())
            continue;
        if (entry.contains("told")) {
            auto told = records_in(entry, "told");
            kept.told.insert(kept.told.end(), told.begin(), told.end());
            continue;
        }
        if (!entry.contains("text") || !entry["text"].is_string())
            continue;
        UserNotice notice;
        notice.text = entry["text"].get<std::string>();
        notice.kind =
            entry.value("kind", "") == "keptAudio" ? NoticeKind::KeptAudio : NoticeKind::Plain;
        // A negative or fractional count is ignored.
        if (auto count = entry.find("count"); count != entry.end() && count->is_number_unsigned())
            notice.count = count->get<std::size_t>();
        notice.records = records_in(entry, "records");
        kept.waiting.push_back(std::move(notice));
    }
    return kept;
}

}  // namespace core
