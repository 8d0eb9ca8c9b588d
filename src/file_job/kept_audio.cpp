#include "file_job/kept_audio.h"

#include "audio/private_file.h"
#include "core/error.h"
#include "core/log.h"
#include "core/paths.h"
#include "file_job/job_events.h"
#include "library/file_names.h"

namespace file_job {

namespace {

core::Result<std::filesystem::path> copy_into_recordings(const std::filesystem::path& wav,
                                                         std::string_view title,
                                                         std::string_view created_at) {
    auto dirs = ORVEL_TRY(paths::export_dirs());
    std::filesystem::path folder = dirs.export_dir / "Recordings";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + folder.string());
    auto stem = library::meeting_file_stem("file", title, created_at);
    auto target = library::unique_file_path(folder, stem, "wav");
    ORVEL_TRY_VOID(audio::copy_to_new_file(wav, target, audio::kPrivateFileMode)
                       .context("cannot copy to " + target.string()));
    return target;
}

}  // namespace

std::optional<std::filesystem::path> keep_converted_audio(const std::filesystem::path& wav,
                                                          std::string_view title,
                                                          std::string_view created_at) {
    auto kept = copy_into_recordings(wav, title, created_at);
    if (!kept) {
        LOG_WARN(kLogTarget, "[file] could not keep the converted audio: {}", kept.error().chain());
        return std::nullopt;
    }
    LOG_INFO(kLogTarget, "[file] kept the converted audio at {}", kept->string());
    return *kept;
}

void drop_kept_audio(const std::filesystem::path& copy) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    if (ec) {
        LOG_WARN(kLogTarget, "[file] could not remove the unsaved audio copy {}: {}", copy.string(),
                 ec.message());
    } else {
        LOG_INFO(kLogTarget, "[file] removed the audio copy of a transcript that was not saved");
    }
}

}  // namespace file_job
