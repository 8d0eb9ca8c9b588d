#include "capture/kept_recording.h"

#include "audio/private_file.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "library/file_names.h"

#include <chrono>

namespace capture {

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
    auto now = core::time_text::local_rfc3339_millis(std::chrono::system_clock::now());
    return keep_recording_as(wav_path, library::dated_file_stem(library::StemKind::Meeting, now));
}

}  // namespace capture
