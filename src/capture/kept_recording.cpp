#include "capture/kept_recording.h"

#include "audio/private_file.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "library/file_names.h"

#include <chrono>

namespace capture {

namespace {

std::string meeting_stem_now() {
    auto now = core::time_text::local_rfc3339_millis(std::chrono::system_clock::now());
    return library::dated_file_stem(library::StemKind::Meeting, now);
}

}  // namespace

core::Result<std::filesystem::path> keep_recording_as(const std::filesystem::path& wav_path,
                                                      const std::string& stem) {
    auto dirs = ORVEL_TRY(paths::export_dirs());
    std::filesystem::path folder = dirs.export_dir / "Recordings";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + folder.string());
    auto target = library::unique_file_path(folder, stem, "wav");
    ORVEL_TRY_VOID(audio::copy_to_new_file(wav_path, target, audio::kPrivateFileMode)
                       .context("cannot copy the recording to " + target.string()));
    return target;
}

core::Result<std::filesystem::path> keep_recording(const std::filesystem::path& wav_path) {
    return keep_recording_as(wav_path, meeting_stem_now());
}

core::Result<std::filesystem::path> keep_recording_in_data_folder(
    const std::filesystem::path& wav_path) {
    auto folder = ORVEL_TRY(paths::create_app_data_dir()) / "Recordings";
    ORVEL_TRY_VOID(paths::ensure_private_dir(folder));
    auto target = library::unique_file_path(folder, meeting_stem_now(), "wav");
    // A second name for the same file needs no room on a disk that may be
    // full; a copy is the way across file systems.
    std::error_code ec;
    std::filesystem::create_hard_link(wav_path, target, ec);
    if (!ec) {
        std::filesystem::permissions(
            target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        return target;
    }
    ORVEL_TRY_VOID(audio::copy_to_new_file(wav_path, target, audio::kPrivateFileMode)
                       .context("cannot copy the recording to " + target.string()));
    return target;
}

}  // namespace capture
