// What earlier runs left in the scratch folders, dealt with at start without
// keeping the window from showing: listed by name on the main thread before
// any window exists (so nothing of this run is in the list), then settled on
// the runtime and the blocking pool once the window shows, where the library
// is asked which of them its meetings refer to. Only the listed files are
// touched: recordings and working files of this run are never taken, whenever
// they appear. Recordings an earlier run left unfinished are completed from
// their records first; raw recordings no record holds are kept. Audio kept
// this way is announced once in the page. The temporary files interrupted
// saves left in the export folders go too, but for one a record still
// being completed names.
#pragma once

#include "core/app.h"
#include "core/housekeeping.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// What the page says when a meeting's recording was kept at start.
inline constexpr std::string_view kInterruptedMeetingNotice =
    "A meeting was interrupted: its recording is in Recordings";
// The same, as a notice that counts the meetings it tells of.
inline std::string interrupted_meetings_notice(std::size_t /*count*/) {
    return std::string(kInterruptedMeetingNotice);
}
// What it says of a meeting whose audio Recordings refused, kept in `folder`
// (the data folder's Recordings).
std::string data_folder_meeting_notice(const std::filesystem::path& folder);
// What it says of a meeting an earlier run's record stored in the Library,
// as far as its transcript reached, with its recording kept `where` ("in
// Recordings", or in the data folder's).
std::string stored_meeting_notice(std::string_view where);
// What it says of a meeting whose live transcript never started.
std::string untranscribed_meeting_notice(std::string_view where);
// Where a notice says kept audio is: Recordings, or `kept`'s folder when that
// is the data folder's.
std::string kept_place(const std::optional<std::filesystem::path>& kept);

struct ScratchFindings {
    std::vector<std::filesystem::path> records;
    // Files of records that went (live lines, locks), records' temporaries.
    std::vector<std::filesystem::path> stray_record_files;
    std::vector<std::filesystem::path> interrupted;
    housekeeping::ScratchLeftovers leftovers;
    std::vector<std::filesystem::path> temporaries;
};

// Lists them by name: neither the library nor the files are looked at.
ScratchFindings find_scratch_findings();

// Completes the records, settles the interrupted recordings no record holds,
// then removes the leftovers no record holds but the audio files the
// library's meetings refer to; tells the page what was kept.
asio::awaitable<void> settle_scratch_findings(core::App& app, ScratchFindings findings);

// The same, started on the runtime; the records told of that are not among
// those found are forgotten first (core::UserNotices::forget_told_except).
void settle_scratch_findings_later(core::App& app, ScratchFindings findings);

}  // namespace app
