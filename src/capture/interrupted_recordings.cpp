/*
 * Turns raw recordings found in the scratch folders into kept ones. One function lists the
 * candidates by file name; the other takes that list, passes over names gone since, and for each
 * file reads its time, patches its header, then moves it, with the data folder as second choice.
 * The outcomes gather into a single log line.
 */
#include "capture/interrupted_recordings.h"

#include "audio/wav_header_patch.h"
#include "capture/kept_recording.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "library/file_names.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

namespace capture {

namespace {

namespace fs = std::filesystem;
constexpr const char* kInterruptedRecordingsLog = "halvorn::capture";

// If stat fails the current time stands in, so a dated name can still be formed.
std::chrono::system_clock::time_point last_written(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::chrono::system_clock::now();
    return std::chrono::system_clock::from_time_t(info.st_mtime);
}

// One raw recording kept: its copy, if it could be kept, and what became of
// it ("<file> -> <copy>", or why it stays where it is).
struct SettledRaw {
    std::optional<fs::path> copy;
    std::string outcome;
};

SettledRaw settle(const fs::path& raw, library::StemKind kind) {
    // Read before the header is patched: patching writes the file.
    auto written = last_written(raw);
    std::string note;
    // A failed patch does not stop the keeping: the reason is added to the outcome and the file is
    // moved with the header it has.
    auto patched = audio::patch_wav_header_to_length(raw);
    if (!patched)
        note = " (header left as it was: " + patched.error().chain() + ")";
    // Killed before its first sample: there is nothing to keep or tell of.
    if (patched && *patched == 0) {
        core::remove_files_durably({raw});
        return {std::nullopt, raw.string() + " held no audio: removed"};
    }
    auto stem = library::dated_file_stem(kind, core::time_text::local_rfc3339_millis(written));
    auto kept = move_recording_as(raw, stem);
    if (!kept) {
        // Unlike move_recording_as, this leaves its source in place, so the raw file is removed
        // here, and only once the call has succeeded; before that it may be the sole copy.
        kept = keep_recording_in_data_folder_as(raw, stem);
        if (kept)
            core::remove_files_durably({raw});
    }
    if (!kept)
        return {std::nullopt, raw.string() + " stays where it is (" + kept.error().chain() + ")"};
    std::string outcome = raw.string() + " -> " + kept->string() + note;
    return {std::move(*kept), std::move(outcome)};
}

}  // namespace

std::vector<fs::path> find_interrupted_recordings() {
    return paths::scratch_files_named(
        [](std::string_view name) { return paths::capture_kind_of(name).has_value(); });
}

SettledRecordings settle_interrupted_recordings(const std::vector<fs::path>& raws) {
    SettledRecordings settled;
    std::string line;
    std::size_t count = 0;
    for (const auto& raw : raws) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(raw, ec)))
            continue;
        ++count;
        const bool meeting = paths::capture_kind_of(raw.filename().string()) == "meeting";
        SettledRaw one =
            settle(raw, meeting ? library::StemKind::Meeting : library::StemKind::Dictation);
        // Counts kept copies only: of three files, one empty, one refused by both folders and one
        // moved, the totals gain 1 while count reaches 3.
        if (one.copy)
            ++(meeting ? settled.meetings : settled.dictations);
        line += (line.empty() ? "" : "; ") + one.outcome;
    }
    if (count > 0)
        LOG_WARN(kInterruptedRecordingsLog, "recordings of {} interrupted capture source(s): {}",
                 count, line);
    return settled;
}

}  // namespace capture
