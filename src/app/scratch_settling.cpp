#include "app/scratch_settling.h"

#include "app/recording_completion.h"
#include "capture/interrupted_recordings.h"
#include "capture/recording_journal.h"
#include "capture/recording_records.h"
#include "core/db.h"
#include "core/log.h"
#include "core/user_notices.h"
#include "library/audio_references.h"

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
    if (!db)
        return std::vector<std::filesystem::path>{};
    auto guard = db->lock();
    auto paths = library::meeting_audio_paths(*guard);
    if (!paths) {
        LOG_WARN(kScratchSettlingLog, "temp cleanup skipped: {}", paths.error().chain());
        return std::nullopt;
    }
    return std::move(paths).value();
}

}  // namespace

ScratchFindings find_scratch_findings() {
    ScratchFindings findings;
    findings.records = capture::find_journals();
    findings.interrupted = capture::find_interrupted_recordings();
    findings.leftovers = housekeeping::list_scratch_leftovers();
    findings.temporaries = housekeeping::list_export_temporaries();
    return findings;
}

asio::awaitable<void> settle_scratch_findings(core::App& app, ScratchFindings findings) {
    auto completing = complete_earlier_records(app, std::move(findings.records));
    EarlierRecords earlier = co_await std::move(completing);
    auto settle = [&app, held = std::move(earlier.held), findings = std::move(findings)]() mutable {
        auto not_held = [&held](const std::filesystem::path& file) {
            return std::find(held.begin(), held.end(), file) == held.end();
        };
        std::erase_if(findings.interrupted, [&](const auto& raw) { return !not_held(raw); });
        std::erase_if(findings.leftovers.entries,
                      [&](const auto& entry) { return !not_held(entry); });
        std::erase_if(findings.temporaries, [&](const auto& temp) { return !not_held(temp); });
        housekeeping::remove_left_temporaries(findings.temporaries);
        auto settled = capture::settle_interrupted_recordings(findings.interrupted);
        housekeeping::remove_scratch_leftovers(findings.leftovers,
                                               [&app] { return library_audio(app); });
        return settled;
    };
    capture::SettledRecordings settled;
    try {
        settled = co_await app.runtime().run_blocking(std::move(settle));
    } catch (const std::exception& failure) {
        LOG_ERROR(kScratchSettlingLog, "settling the scratch folders failed: {}", failure.what());
    }
    const std::size_t meetings = earlier.meetings_kept + settled.meetings;
    const std::size_t dictations = earlier.dictations_kept + settled.dictations;
    auto notices = app.state<core::UserNotices>();
    if (notices && meetings > 0)
        notices->add(app, std::string(kInterruptedMeetingNotice), core::NoticeKind::KeptAudio);
    if (notices && earlier.meetings_untranscribed > 0)
        notices->add(app, std::string(kUntranscribedMeetingNotice), core::NoticeKind::KeptAudio);
    if (notices && dictations > 0)
        notices->add(app, capture::kept_dictations_notice(dictations), core::NoticeKind::KeptAudio);
    if (notices && earlier.dictations_saved > 0)
        notices->add(app, capture::saved_dictations_notice(earlier.dictations_saved));
}

void settle_scratch_findings_later(core::App& app, ScratchFindings findings) {
    if (findings.records.empty() && findings.interrupted.empty() &&
        findings.leftovers.entries.empty() && findings.leftovers.stale_folders.empty() &&
        findings.temporaries.empty())
        return;
    app.runtime().spawn(settle_scratch_findings(app, std::move(findings)));
}

}  // namespace app
