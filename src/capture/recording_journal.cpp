/*
 * Keeps each recording's state on disk as one JSON object, plus a side file with one JSON value
 * per line for a meeting's live lines. Saving turns the struct into text, writes it to a temporary
 * file and renames that over the record, while loading parses strictly and rebuilds the struct key
 * by key. Saves, appends and removals in this process share a table of the newest snapshot written
 * per record, guarded by one mutex, so an older copy cannot replace a newer one and nothing
 * returns after removal. The last functions find and clear what is left beside records that are
 * gone, taking a record's lock before touching its files.
 */
#include "capture/recording_journal.h"

#include "audio/private_file.h"
#include "capture/record_lock.h"
#include "core/atomic_file.h"
#include "core/file_move.h"
#include "core/json_read.h"
#include "core/json_strict.h"
#include "core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace capture {

namespace {

namespace fs = std::filesystem;

// Both suffixes are added to the record's whole file name, so cutting one off gives that name
// back. is_journal_name and record_name_of must know every suffix used beside a record, or a side
// file would pass for a record.
constexpr std::string_view kLinesSuffix = ".lines";
constexpr std::string_view kRoomSuffix = ".room";
// Room for several whole records: each is replaced through a second file.
constexpr std::size_t kRoomBytes = 64 * 1024;

fs::path room_file(const RecordingJournal& journal) {
    return fs::path(journal.file.string() + std::string(kRoomSuffix));
}

// Incremented before use, so the first number given out is 1 and 0 stays free to mean a copy that
// was never stamped.
std::atomic<std::uint64_t> snapshots{0};
// The latest copy written of each record of this run, each record's write
// decided and renamed under the lock; a record removed is never written again.
std::mutex written_mutex;
// A record not yet written in this run has no entry and reads as 0, below every number given out.
// Entries are not erased: a removed record's entry is what refuses its late writes.
std::map<fs::path, std::uint64_t> written_snapshots;
// The largest value, so that the plain comparison in replace_journal also refuses every write
// after a removal.
constexpr std::uint64_t kRemoved = std::numeric_limits<std::uint64_t>::max();

// One attempt at a save. The slow part, writing the temporary file, happens before the mutex is
// taken; only the choice between copies and the rename happen under it.
core::Result<void> replace_journal(const RecordingJournal& journal) {
    const std::string text = journal.to_json().dump();
    auto temp = core::write_replacement(journal.file, text, audio::kPrivateFileMode);
    if (!temp)
        return std::move(temp).error().context("cannot write the record " + journal.file.string());
    std::lock_guard lock(written_mutex);
    // Copies stamped 5 and 6 may arrive in either order: if 6 is written first, latest is 6 and 5
    // is dropped. Writing the same copy twice passes, since only a smaller number is refused. An
    // unstamped copy takes its number here, under the lock, so it counts as the newest.
    const std::uint64_t taken = journal.snapshot != 0 ? journal.snapshot : ++snapshots;
    std::uint64_t& latest = written_snapshots[journal.file];
    if (taken < latest) {
        // A later copy is on the disk: this older one is dropped.
        std::error_code ec;
        fs::remove(*temp, ec);
        // Dropping the copy is reported as success, also after a removal, so a caller cannot tell
        // from the result that its own copy reached the disk.
        return core::Ok{};
    }
    ORVEL_TRY_VOID(core::commit_replacement(*temp, journal.file)
                       .context("cannot write the record " + journal.file.string()));
    // Set only after the rename succeeded: a failed commit leaves the old number, and
    // write_journal can try the same copy again.
    latest = taken;
    return core::Ok{};
}

core::Json path_list(const std::vector<fs::path>& paths) {
    core::Json list = core::Json::array();
    for (const auto& path : paths)
        list.push_back(path.string());
    return list;
}

// A key that is absent gives an empty list, while a value of the wrong type fails the whole
// record.
core::Result<std::vector<fs::path>> read_paths(core::JsonObjectReader& reader,
                                               std::string_view key) {
    auto names = ORVEL_TRY(reader.optional<std::vector<std::string>>(key));
    std::vector<fs::path> paths;
    for (auto& name : names.value_or(std::vector<std::string>{}))
        paths.emplace_back(std::move(name));
    return paths;
}

}  // namespace

fs::path RecordingJournal::lines_file() const {
    return fs::path(file.string() + std::string(kLinesSuffix));
}

// Keeps the order of first appearance: audio {a, b} and raw {b, c} give a, b, c. Paths are
// compared as written, so two spellings of one file count as two. Files named only in `channels`
// or as kept copies are not gathered.
std::vector<fs::path> RecordingJournal::audio_files() const {
    std::vector<fs::path> files;
    auto add = [&files](const fs::path& file) {
        if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    };
    for (const auto& file : audio)
        add(file);
    for (const auto& file : raw)
        add(file);
    return files;
}

// The keys here and in from_json must stay in step. `file`, `held_lines`, `page_finished` and
// `snapshot` are left out on purpose, as they mean something only within a run.
core::Json RecordingJournal::to_json() const {
    core::Json out = core::Json::object();
    out["kind"] = kind;
    out["state"] = std::string(state_name(state));
    out["keepAudio"] = keep_audio;
    out["startedAt"] = started_at;
    out["raw"] = path_list(raw);
    out["stopped"] = stopped;
    out["audio"] = path_list(audio);
    out["channels"] = path_list(channels);
    out["keptAudio"] = kept_audio ? core::Json(kept_audio->string()) : core::Json(nullptr);
    out["keptBeside"] = path_list(kept_beside);
    out["durationSec"] = duration_sec;
    out["hasSpeech"] = has_speech;
    out["text"] = text ? core::Json(*text) : core::Json(nullptr);
    // Written only when something is owed; from_json reads a missing key as Nothing.
    if (text_owed != TextOwed::Nothing)
        out["textOwed"] = text_owed == TextOwed::Typing ? "typing" : "notice";
    out["row"] = row ? core::Json(*row) : core::Json(nullptr);
    out["rowLines"] = row_lines;
    if (title)
        out["title"] = *title;
    out["liveFinished"] = live_finished;
    out["liveComplete"] = live_complete;
    out["liveNeverStarted"] = live_never_started;
    out["untranscribedSec"] = untranscribed_sec;
    if (keeping) {
        out["keeping"] = core::Json{{"source", keeping->source.string()},
                                    {"temporary", keeping->temporary.string()},
                                    {"destination", keeping->destination.string()},
                                    {"copied", keeping->copied}};
        if (keeping->mixed_with)
            out["keeping"]["mixedWith"] = keeping->mixed_with->string();
    }
    out["deleted"] = deleted;
    return out;
}

// Only `kind` is required at the top level; other missing keys take defaults, so a record lacking
// newer keys still loads. A key present with the wrong type is an error.
core::Result<RecordingJournal> RecordingJournal::from_json(const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "recording record"));
    RecordingJournal journal;
    journal.kind = ORVEL_TRY(reader.required<std::string>("kind"));
    if (journal.kind != "dictation" && journal.kind != "meeting")
        return core::AppError("recording record: unknown kind " + journal.kind);
    journal.keep_audio = ORVEL_TRY(reader.optional<bool>("keepAudio")).value_or(false);
    journal.started_at = ORVEL_TRY(reader.optional<std::string>("startedAt")).value_or("");
    journal.raw = ORVEL_TRY(read_paths(reader, "raw"));
    journal.stopped = ORVEL_TRY(reader.optional<bool>("stopped")).value_or(false);
    journal.audio = ORVEL_TRY(read_paths(reader, "audio"));
    journal.channels = ORVEL_TRY(read_paths(reader, "channels"));
    if (auto kept = ORVEL_TRY(reader.optional<std::string>("keptAudio")))
        journal.kept_audio = fs::path(*kept);
    journal.kept_beside = ORVEL_TRY(read_paths(reader, "keptBeside"));
    journal.duration_sec = ORVEL_TRY(reader.optional<std::int64_t>("durationSec")).value_or(0);
    // Missing means speech was heard, so a record that does not say is not taken for a silent one.
    journal.has_speech = ORVEL_TRY(reader.optional<bool>("hasSpeech")).value_or(true);
    journal.text = ORVEL_TRY(reader.optional<std::string>("text"));
    // Anything but "typing" owes a notice: it is told rather than lost.
    if (auto owed = ORVEL_TRY(reader.optional<std::string>("textOwed")))
        journal.text_owed = *owed == "typing" ? TextOwed::Typing : TextOwed::Notice;
    journal.row = ORVEL_TRY(reader.optional<std::string>("row"));
    journal.row_lines = ORVEL_TRY(reader.optional<std::int64_t>("rowLines")).value_or(0);
    journal.title = ORVEL_TRY(reader.optional<std::string>("title"));
    journal.live_finished = ORVEL_TRY(reader.optional<bool>("liveFinished")).value_or(false);
    journal.live_complete = ORVEL_TRY(reader.optional<bool>("liveComplete")).value_or(false);
    journal.live_never_started =
        ORVEL_TRY(reader.optional<bool>("liveNeverStarted")).value_or(false);
    journal.untranscribed_sec =
        ORVEL_TRY(reader.optional<double>("untranscribedSec")).value_or(0.0);
    // A value that is not an object is passed over as if no copy were under way. Once it is an
    // object, its source, temporary and destination must all be there, or the whole record is
    // refused.
    if (auto keeping = value.find("keeping"); keeping != value.end() && keeping->is_object()) {
        auto step = ORVEL_TRY(core::JsonObjectReader::open(*keeping, "keeping"));
        journal.keeping = KeepingStep{ORVEL_TRY(step.required<std::string>("source")), std::nullopt,
                                      ORVEL_TRY(step.required<std::string>("temporary")),
                                      ORVEL_TRY(step.required<std::string>("destination")),
                                      ORVEL_TRY(step.optional<bool>("copied")).value_or(false)};
        if (auto second = ORVEL_TRY(step.optional<std::string>("mixedWith")))
            journal.keeping->mixed_with = fs::path(*second);
    }
    journal.deleted = ORVEL_TRY(reader.optional<bool>("deleted")).value_or(false);
    // A record without a state it names stands where its stop puts it.
    auto name = ORVEL_TRY(reader.optional<std::string>("state"));
    auto state = name ? state_named(*name) : std::nullopt;
    // A missing name and an unknown one end up alike: with `stopped` true the state becomes
    // PageFinishes, otherwise Recording. `stopped` must therefore have been read before this
    // point.
    journal.state =
        state.value_or(journal.stopped ? RecordState::PageFinishes : RecordState::Recording);
    return journal;
}

std::string record_id(const fs::path& record) {
    return record.filename().string();
}

fs::path new_journal_path() {
    return paths::recording_record_path();
}

// The side files carry the record's name in front and so can pass the first test; the suffix tests
// tell them apart.
bool is_journal_name(std::string_view file_name) {
    return paths::is_recording_record_name(file_name) && !file_name.ends_with(kLinesSuffix) &&
           !file_name.ends_with(kRoomSuffix) && !file_name.ends_with(kRecordLockSuffix);
}

void stamp_snapshot(RecordingJournal& journal) {
    journal.snapshot = ++snapshots;
}

core::Result<void> write_journal(const RecordingJournal& journal) {
    auto written = replace_journal(journal);
    // A full disk: the room set aside for the record is given to it.
    std::error_code ec;
    // fs::remove returns true only if there was a room file to delete, so without one the first
    // error is returned unchanged. With one, the save is tried once more, and the room stays spent
    // until set_room_aside is called again.
    if (!written && fs::remove(room_file(journal), ec))
        written = replace_journal(journal);
    return written;
}

core::Result<void> set_room_aside(const RecordingJournal& journal) {
    // Real zero bytes are written, 65536 of them, rather than just a file length being set, which
    // could leave a sparse file that holds no disk blocks.
    const std::string zeros(kRoomBytes, '\0');
    return core::replace_file_atomically(room_file(journal), zeros, audio::kPrivateFileMode)
        .context("cannot set room aside for the record " + journal.file.string());
}

core::Result<RecordingJournal> read_journal(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return core::AppError::from_errno().context("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = core::parse_json_strict(text.str());
    if (!parsed)
        return std::move(parsed).error().context("reading " + file.string());
    auto journal = RecordingJournal::from_json(*parsed);
    if (!journal)
        return std::move(journal).error().context("reading " + file.string());
    // The path is not in the JSON and has to be filled in here: later saves, the lines file and
    // the removal all derive their paths from it.
    journal->file = file;
    return journal;
}

// Appends one line in place instead of replacing the file, so a failure can leave part of a line
// behind; the next append and read_journal_lines both allow for that. From the open onwards each
// path must reach the close at the end, so errors are kept in `written` rather than returned.
core::Result<void> append_journal_line(const RecordingJournal& journal, const core::Json& line) {
    auto path = journal.lines_file();
    int fd = -1;
    {
        // Opened under the lock its removal takes: a line that comes once the
        // record went never makes its lines file again.
        std::lock_guard lock(written_mutex);
        // If the open comes first, the file exists before remove_journal deletes it; if the
        // removal's mark comes first, the line is refused. The write itself needs no lock, since
        // writing to a file already unlinked does not bring its name back.
        if (auto written = written_snapshots.find(journal.file);
            written != written_snapshots.end() && written->second == kRemoved)
            return core::AppError("a line came after its record " + journal.file.string() +
                                  " went: it is not kept");
        // Read access is needed for the look at the last byte below, and O_NOFOLLOW makes the open
        // fail when the path itself is a symbolic link.
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                    audio::kPrivateFileMode);
    }
    if (fd < 0)
        return core::AppError::from_errno().context("cannot open " + path.string());
    std::string text = line.dump() + "\n";
    struct stat info {};
    // An empty file counts as new, even if an earlier append made it and wrote nothing, so its
    // folder entry still gets flushed. If fstat fails, the zeroed size skips the check of the last
    // byte too.
    const bool created = ::fstat(fd, &info) == 0 && info.st_size == 0;
    char last = '\n';
    // A file ending in {"a":1 gets a newline before the next line. The broken piece then stands
    // alone and fails to parse, and the new line stays readable.
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        text.insert(text.begin(), '\n');
    const char* bytes = text.data();
    std::size_t left = text.size();
    core::Result<void> written = core::Ok{};
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and an
    // interrupted call is simply repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = core::AppError::from_errno().context("cannot write " + path.string());
            break;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    if (written && ::fdatasync(fd) != 0)
        written = core::AppError::from_errno().context("cannot write " + path.string());
    ::close(fd);
    if (written && created)
        core::sync_folder(path.parent_path());
    return written;
}

std::vector<core::Json> journal_lines(const RecordingJournal& journal) {
    // Held lines win even when the list is empty; the file is read only when none were ever held.
    if (journal.held_lines)
        return *journal.held_lines;
    return read_journal_lines(journal);
}

// A missing file gives no lines rather than an error, and an ended line that does not parse to an
// object is skipped without ending the read.
std::vector<core::Json> read_journal_lines(const RecordingJournal& journal) {
    std::vector<core::Json> lines;
    std::ifstream in(journal.lines_file(), std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        // A line without its end was cut by a kill: it never went out whole.
        if (in.eof())
            break;
        auto parsed = core::parse_json_strict(text);
        if (parsed && parsed->is_object())
            lines.push_back(std::move(*parsed));
    }
    return lines;
}

// The mark comes before any deletion. A save already past its check holds the mutex until its
// rename is done, so the file it put in place is deleted below; a save that comes later finds the
// mark and drops its copy.
void remove_journal(const RecordingJournal& journal) {
    {
        std::lock_guard lock(written_mutex);
        written_snapshots[journal.file] = kRemoved;
    }
    release_record(journal.file);
    core::remove_files_durably({room_file(journal), journal.lines_file(), journal.file});
}

void remove_recording(const RecordingJournal& journal, const std::vector<fs::path>& audio) {
    // The audio's removal is on disk before the record's: a record is never
    // gone while audio it named is left to pass for an interrupted recording.
    core::remove_files_durably(audio);
    remove_journal(journal);
}

std::vector<fs::path> find_journals() {
    return paths::scratch_files_named(is_journal_name);
}

namespace {

// The name of the record a file beside it or a temporary of it belongs to
// (".<record>.<uuid>.tmp"), if it is one.
std::optional<std::string> record_name_of(std::string_view name) {
    // Temporaries are tested first, by the name they were to replace. Only those of a record
    // itself are accepted, not those of its side files.
    if (auto target = core::replacement_target_name(name)) {
        if (!is_journal_name(*target))
            return std::nullopt;
        return std::string(*target);
    }
    if (!paths::is_recording_record_name(name) || is_journal_name(name))
        return std::nullopt;
    for (auto suffix : {kLinesSuffix, kRoomSuffix, kRecordLockSuffix}) {
        if (name.ends_with(suffix))
            return std::string(name.substr(0, name.size() - suffix.size()));
    }
    return std::nullopt;
}

// The name must be one that record_name_of accepts, because its result is dereferenced unchecked.
// Lists from find_stray_record_files meet this.
fs::path record_of(const fs::path& file) {
    return file.parent_path() / *record_name_of(file.filename().string());
}

}  // namespace

std::vector<fs::path> find_stray_record_files() {
    auto files = paths::scratch_files_named(
        [](std::string_view name) { return record_name_of(name).has_value(); });
    std::erase_if(files, [](const fs::path& file) {
        if (core::is_replacement_temp_name(file.filename().string()))
            return false;
        std::error_code ec;
        // A failed look counts as the record being there, so its side files are left alone when
        // the answer is unknown.
        return fs::exists(record_of(file), ec) || ec;
    });
    return files;
}

// The list may be old by now, so each record is locked first and its existence looked up again
// under that lock. A side file whose record has appeared since then stays.
void remove_stray_record_files(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
        const fs::path record = record_of(file);
        auto held = hold_record(record);
        // Another living process's record: its files are left to it.
        if (!held || !*held)
            continue;
        std::error_code ec;
        // Both conditions are needed: exists also returns false on an error, and that must not
        // pass for a record that is gone.
        const bool record_gone = !fs::exists(record, ec) && !ec;
        if (record_gone || core::is_replacement_temp_name(file.filename().string()))
            core::remove_files_durably({file});
        // The lock goes with a record that is gone; one this run completes
        // stays held.
        if (record_gone)
            release_record(record);
    }
}

}  // namespace capture
