#include "app/scratch_settling.h"

#include "capture/interrupted_recordings.h"
#include "core/db.h"
#include "core/log.h"
#include "core/user_notices.h"
#include "library/audio_references.h"

#include <asio/post.hpp>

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
    findings.interrupted = capture::find_interrupted_recordings();
    findings.leftovers = housekeeping::list_scratch_leftovers();
    return findings;
}

void settle_scratch_findings(core::App& app, const ScratchFindings& findings) {
    const std::size_t kept = capture::settle_interrupted_recordings(findings.interrupted);
    housekeeping::remove_scratch_leftovers(findings.leftovers,
                                           [&app] { return library_audio(app); });
    if (kept == 0)
        return;
    if (auto notices = app.state<core::UserNotices>())
        notices->add(app, std::string(kInterruptedMeetingNotice));
}

void settle_scratch_findings_later(core::App& app, ScratchFindings findings) {
    if (findings.interrupted.empty() && findings.leftovers.entries.empty() &&
        findings.leftovers.stale_folders.empty())
        return;
    auto work = [&app, findings = std::move(findings)] {
        try {
            settle_scratch_findings(app, findings);
        } catch (const std::exception& failure) {
            LOG_ERROR(kScratchSettlingLog, "settling the scratch folders failed: {}",
                      failure.what());
        }
    };
    asio::post(app.runtime().blocking_pool(), std::move(work));
}

}  // namespace app
