/*
 * Collects the paths earlier runs left into one ScratchFindings, then passes that value by move
 * through the settling steps. Records are completed first, since that yields the held files, which
 * are struck from the other lists before anything is removed. The rest runs as one blocking job
 * that owns its lists, so no step lists the folders again. The notice helpers only build text;
 * kept_place gives the phrase that the notices taking `where` expect.
 */
#include "app/scratch_settling.h"

#include "app/recording_completion.h"
#include "capture/interrupted_recordings.h"
#include "capture/kept_recording.h"
#include "capture/recording_journal.h"
#include "capture/recording_records.h"
#include "core/db.h"
#include "core/log.h"
#include "core/user_notices.h"
#include "library/audio_references.h"

#include <fmt/format.h>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace app {

namespace {

constexpr const char* kScratchSettlingLog = "halvorn::housekeeping";

// The library's meetings' audio files; none (with a warning) when the
// library cannot say, and then nothing in scratch is removed.
std::optional<std::vector<std::filesystem::path>> library_audio(core::App& app) {
    auto db = app.state<core::Db>();
    // Without a database the answer is an empty list, meaning no file is referred to; that differs
    // from nullopt, which means the library could not say.
    if (!db)
        return std::vector<std::filesystem::path>{};
    // The lock is held until return, so the query runs wholly under it.
    auto guard = db->lock();
    auto paths = library::meeting_audio_paths(*guard);
    if (!paths) {
        LOG_WARN(kScratchSettlingLog, "temp cleanup skipped: {}", paths.error().chain());
        return std::nullopt;
    }
    return std::move(paths).value();
}

}  // namespace

std::string data_folder_meeting_notice(const std::filesystem::path& folder) {
    return "A meeting's recording could not be kept in Recordings: it is in " + folder.string();
}

std::string stored_meeting_notice(std::string_view where) {
    return fmt::format(
        "A meeting was interrupted: it is in the Library as far as it was transcribed, and its "
        "recording is {}",
        where);
}

std::string untranscribed_meeting_notice(std::string_view where) {
    return fmt::format(
        "A meeting was not transcribed: its recording is {} and linked to it in the Library",
        where);
}

std::string kept_place(const std::optional<std::filesystem::path>& kept) {
    if (kept && capture::kept_in_data_folder(*kept))
        return "in " + kept->parent_path().string();
    return "in Recordings";
}

ScratchFindings find_scratch_findings() {
    ScratchFindings findings;
    findings.records = capture::find_journals();
    findings.stray_record_files = capture::find_stray_record_files();
    findings.interrupted = capture::find_interrupted_recordings();
    findings.leftovers = housekeeping::list_scratch_leftovers();
    findings.temporaries = housekeeping::list_export_temporaries();
    return findings;
}

// The findings are taken by value because the coroutine outlives the call that started it; `app`
// is only referred to and must outlive both.
asio::awaitable<void> settle_scratch_findings(core::App& app, ScratchFindings findings) {
    auto completing = complete_earlier_records(app, std::move(findings.records));
    EarlierRecords earlier = co_await std::move(completing);
    // Built only after the await, because it needs the held files. It is mutable because it trims
    // its own copy of the lists.
    auto settle = [&app, held = std::move(earlier.held), findings = std::move(findings)]() mutable {
        auto not_held = [&held](const std::filesystem::path& file) {
            // Paths are compared as written, without asking the disk, so a held file must be
            // spelled as it was listed to match.
            return std::find(held.begin(), held.end(), file) == held.end();
        };
        // With a and b listed and b held, only a is left to settle.
        std::erase_if(findings.interrupted, [&](const auto& raw) { return !not_held(raw); });
        std::erase_if(findings.leftovers.entries,
                      [&](const auto& entry) { return !not_held(entry); });
        std::erase_if(findings.temporaries, [&](const auto& temp) { return !not_held(temp); });
        housekeeping::remove_left_temporaries(findings.temporaries);
        capture::remove_stray_record_files(findings.stray_record_files);
        auto settled = capture::settle_interrupted_recordings(findings.interrupted);
        // The library is asked through a callback, on the blocking pool, not while listing.
        housekeeping::remove_scratch_leftovers(findings.leftovers,
                                               [&app] { return library_audio(app); });
        // The records' completions told of theirs; those no record held are
        // told here (kept already: a notice the disk refuses is still told
        // to this run's page, and its write logged).
        if (auto notices = app.state<core::UserNotices>()) {
            (void)notices->add_counted(app, interrupted_meetings_notice,
                                       core::NoticeKind::KeptAudio, {}, settled.meetings);
            (void)notices->add_counted(app, capture::kept_dictations_notice,
                                       core::NoticeKind::KeptAudio, {}, settled.dictations);
        }
    };
    try {
        // A step that throws skips those after it, and the exception ends here as a log line.
        co_await app.runtime().run_blocking(std::move(settle));
    } catch (const std::exception& failure) {
        LOG_ERROR(kScratchSettlingLog, "settling the scratch folders failed: {}", failure.what());
    }
}

void settle_scratch_findings_later(core::App& app, ScratchFindings findings) {
    // A record told of that is not found now went for good: only those found
    // may be completed, and told of, again.
    if (auto notices = app.state<core::UserNotices>()) {
        // This comes before the early return, so that a start that finds no records still passes
        // an empty list and forgets all that were told of.
        std::vector<std::string> found;
        for (const auto& record : findings.records)
            found.push_back(capture::record_id(record));
        notices->forget_told_except(found);
    }
    if (findings.records.empty() && findings.stray_record_files.empty() &&
        findings.interrupted.empty() && findings.leftovers.entries.empty() &&
        findings.leftovers.stale_folders.empty() && findings.temporaries.empty())
        return;
    // Returns without waiting for the settling; `findings` is moved from here on.
    app.runtime().spawn(settle_scratch_findings(app, std::move(findings)));
}

}  // namespace app
