#include "capture/kept_recording.h"

#include "audio/private_file.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "core/uuid.h"
#include "library/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace capture {

namespace {

namespace fs = std::filesystem;

std::string meeting_stem_now() {
    auto now = core::time_text::local_rfc3339_millis(std::chrono::system_clock::now());
    return library::dated_file_stem(library::StemKind::Meeting, now);
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// Gives the finished file `ready` (in `folder`) its free final name there
// without ever replacing a file: a second link under that name, then the
// first name goes. A kill between the two leaves a whole file under each.
core::Result<fs::path> name_freely(const fs::path& ready, const fs::path& folder,
                                   const std::string& stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto target = library::unique_file_path(folder, stem, "wav");
        if (::link(ready.c_str(), target.c_str()) == 0) {
            ::unlink(ready.c_str());
            sync_folder(folder);
            return target;
        }
        if (errno != EEXIST) {
            auto error = core::AppError::from_errno().context("cannot name the recording " +
                                                              target.string());
            ::unlink(ready.c_str());
            return error;
        }
    }
    ::unlink(ready.c_str());
    return core::AppError("no free name for the recording in " + folder.string());
}

// A whole copy of `wav_path` in `folder` under a free name from `stem`: the
// bytes go to a hidden temporary name in that folder and are flushed before
// the copy takes its name, so a kill at any instant leaves the source and at
// most a temporary file, never a cut recording under a user's name.
core::Result<fs::path> copy_whole_into(const fs::path& wav_path, const fs::path& folder,
                                       const std::string& stem) {
    auto temporary = folder / ("." + stem + "." + core::uuid_v4() + ".tmp");
    ORVEL_TRY_VOID(audio::copy_to_new_file(wav_path, temporary, audio::kPrivateFileMode)
                       .context("cannot copy the recording into " + folder.string()));
    return name_freely(temporary, folder, stem);
}

}  // namespace

core::Result<fs::path> keep_recording_as(const fs::path& wav_path, const std::string& stem) {
    auto dirs = ORVEL_TRY(paths::export_dirs());
    fs::path folder = dirs.export_dir / "Recordings";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + folder.string());
    return copy_whole_into(wav_path, folder, stem);
}

core::Result<fs::path> move_recording_as(const fs::path& wav_path, const std::string& stem) {
    auto dirs = ORVEL_TRY(paths::export_dirs());
    fs::path folder = dirs.export_dir / "Recordings";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + folder.string());
    // On one file system the recording changes its name and nothing is
    // copied: a kill leaves it under one name or the other.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto target = library::unique_file_path(folder, stem, "wav");
        if (::link(wav_path.c_str(), target.c_str()) == 0) {
            ::unlink(wav_path.c_str());
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
            sync_folder(folder);
            return target;
        }
        if (errno != EEXIST)
            break;
    }
    auto copy = ORVEL_TRY(copy_whole_into(wav_path, folder, stem));
    ::unlink(wav_path.c_str());
    return copy;
}

core::Result<fs::path> keep_recording(const fs::path& wav_path) {
    return keep_recording_as(wav_path, meeting_stem_now());
}

core::Result<fs::path> keep_recording_in_data_folder_as(const fs::path& wav_path,
                                                        const std::string& stem) {
    auto folder = ORVEL_TRY(paths::create_app_data_dir()) / "Recordings";
    ORVEL_TRY_VOID(paths::ensure_private_dir(folder));
    // A second name for the same file needs no room on a disk that may be
    // full; a copy is the way across file systems.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto target = library::unique_file_path(folder, stem, "wav");
        if (::link(wav_path.c_str(), target.c_str()) == 0) {
            std::error_code ec;
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
            sync_folder(folder);
            return target;
        }
        if (errno != EEXIST)
            break;
    }
    return copy_whole_into(wav_path, folder, stem);
}

core::Result<fs::path> keep_recording_in_data_folder(const fs::path& wav_path) {
    return keep_recording_in_data_folder_as(wav_path, meeting_stem_now());
}

core::Result<fs::path> keep_recording_anywhere_as(const fs::path& wav_path,
                                                  const std::string& stem) {
    auto kept = keep_recording_as(wav_path, stem);
    if (kept)
        return kept;
    auto fallback = keep_recording_in_data_folder_as(wav_path, stem);
    if (fallback)
        return fallback;
    return std::move(fallback).error().context("Recordings could not take it either (" +
                                               kept.error().chain() + ")");
}

}  // namespace capture
