// What earlier runs left in the scratch folders, dealt with at start without
// keeping the window from showing: listed by name on the main thread before
// any window exists (so nothing of this run is in the list), then settled on
// the blocking pool once the window shows, where the library is asked which
// of them its meetings refer to. Only the listed files are touched:
// recordings and working files of this run are never taken, whenever they
// appear. A meeting recording kept this way is announced once in the page.
#pragma once

#include "core/app.h"
#include "core/housekeeping.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace app {

// What the page says when a meeting's recording was kept at start.
inline constexpr std::string_view kInterruptedMeetingNotice =
    "A meeting was interrupted: its recording is in Recordings";

struct ScratchFindings {
    std::vector<std::filesystem::path> interrupted;
    housekeeping::ScratchLeftovers leftovers;
};

// Lists them by name: neither the library nor the files are looked at.
ScratchFindings find_scratch_findings();

// Settles the interrupted recordings, then removes the leftovers but the
// audio files the library's meetings refer to (the library must be open);
// tells the page when a meeting's recording was kept. Runs on the calling
// thread.
void settle_scratch_findings(core::App& app, const ScratchFindings& findings);

// The same on the blocking pool.
void settle_scratch_findings_later(core::App& app, ScratchFindings findings);

}  // namespace app
