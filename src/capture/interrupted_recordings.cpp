#include "capture/interrupted_recordings.h"

#include "capture/kept_recording.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "library/file_names.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace capture {

namespace {

namespace fs = std::filesystem;
constexpr const char* kInterruptedRecordingsLog = "halvorn::capture";

std::chrono::system_clock::time_point last_written(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::chrono::system_clock::now();
    return std::chrono::system_clock::from_time_t(info.st_mtime);
}

}  // namespace

std::string settle_raw_recording(const fs::path& raw, bool keep) {
    std::error_code ec;
    if (keep) {
        auto stem = library::dated_file_stem(
            library::StemKind::Meeting, core::time_text::local_rfc3339_millis(last_written(raw)));
        auto kept = keep_recording_as(raw, stem);
        if (!kept)
            return raw.string() + " stays where it is (" + kept.error().chain() + ")";
        fs::remove(raw, ec);
        return raw.string() + " -> " + kept->string();
    }
    fs::remove(raw, ec);
    if (ec)
        return raw.string() + " could not be removed (" + ec.message() + ")";
    return raw.string() + " removed";
}

void settle_interrupted_recordings() {
    const bool keep_meetings = paths::keep_meeting_audio();
    std::vector<std::string> outcomes;
    for (const auto& folder : paths::scratch_folders()) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec))
                continue;
            if (auto kind = paths::capture_kind_of(it->path().filename().string()))
                outcomes.push_back(
                    settle_raw_recording(it->path(), *kind == "meeting" && keep_meetings));
        }
    }
    if (outcomes.empty())
        return;
    std::string line;
    for (const auto& outcome : outcomes)
        line += (line.empty() ? "" : "; ") + outcome;
    LOG_WARN(kInterruptedRecordingsLog,
             "recordings of {} interrupted capture source(s) (keep meeting audio: {}): {}",
             outcomes.size(), keep_meetings ? "on" : "off", line);
}

}  // namespace capture
