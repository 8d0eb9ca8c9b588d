#include "capture/kept_recording.h"

#include "audio/private_file.h"
#include "capture/media.h"
#include "core/atomic_file.h"
#include "core/file_move.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "library/file_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace capture {

namespace {

namespace fs = std::filesystem;
constexpr const char* kKeptRecordingLog = "halvorn::capture";

// A second name for `file` in `folder`, free, from `stem`, its bytes (a
// header patched into them too) and the new name flushed before its first
// name may go: none when the two lie on different file systems or the link
// fails otherwise.
std::optional<fs::path> link_freely(const fs::path& file, const fs::path& folder,
                                    const std::string& stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto target = library::unique_file_path(folder, stem, "wav");
        if (::link(file.c_str(), target.c_str()) == 0) {
            std::error_code ec;
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
            if (auto flushed = media::flush_output(target); !flushed)
                LOG_WARN(kKeptRecordingLog, "{}", flushed.error().chain());
            return target;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// Gives the finished file `ready` (in `folder`) its free final name there
// without ever replacing a file: a second link under that name, then the
// first name goes. A kill between the two leaves a whole file under each.
core::Result<fs::path> name_freely(const fs::path& ready, const fs::path& folder,
                                   const std::string& stem) {
    auto named = link_freely(ready, folder, stem);
    ::unlink(ready.c_str());
    if (!named)
        return core::AppError("cannot name the recording in " + folder.string());
    return *named;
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

// The export folder's "Recordings", made when missing (flushed in its parent,
// as every folder made on the way).
core::Result<fs::path> recordings_folder() {
    auto dirs = ORVEL_TRY(paths::export_dirs());
    fs::path folder = dirs.export_dir / "Recordings";
    ORVEL_TRY_VOID(core::create_folders_durably(folder));
    return folder;
}

// The data folder's "Recordings", made when missing (0700).
core::Result<fs::path> data_recordings_folder() {
    auto folder = ORVEL_TRY(paths::create_app_data_dir()) / "Recordings";
    ORVEL_TRY_VOID(paths::ensure_private_dir(folder));
    return folder;
}

}  // namespace

bool kept_in_data_folder(const fs::path& kept) {
    auto data = paths::app_data_dir();
    return data && kept.parent_path() == *data / "Recordings";
}

core::Result<fs::path> keep_recording_as(const fs::path& wav_path, const std::string& stem) {
    auto folder = ORVEL_TRY(recordings_folder());
    return copy_whole_into(wav_path, folder, stem);
}

core::Result<fs::path> move_recording_as(const fs::path& wav_path, const std::string& stem) {
    auto folder = ORVEL_TRY(recordings_folder());
    // On one file system the recording changes its name and nothing is
    // copied: a kill leaves it under one name or the other.
    // Its first name goes flushed: a power loss never brings it back beside
    // the copy, for a later start to keep a second time.
    if (auto moved = link_freely(wav_path, folder, stem)) {
        core::remove_files_durably({wav_path});
        return *moved;
    }
    auto copy = ORVEL_TRY(copy_whole_into(wav_path, folder, stem));
    core::remove_files_durably({wav_path});
    return copy;
}

core::Result<fs::path> keep_recording_in_data_folder_as(const fs::path& wav_path,
                                                        const std::string& stem) {
    auto folder = ORVEL_TRY(data_recordings_folder());
    // A second name for the same file needs no room on a disk that may be
    // full; a copy is the way across file systems.
    if (auto linked = link_freely(wav_path, folder, stem))
        return *linked;
    return copy_whole_into(wav_path, folder, stem);
}

namespace {

// The step's two channels mixed into its temporary name, flushed.
core::Result<void> mix_into(const KeepingStep& step) {
    auto ffmpeg = paths::find_executable("ffmpeg");
    if (!ffmpeg)
        return core::AppError("ffmpeg binary not found");
    auto args = ORVEL_TRY(media::mix_args(step.source, *step.mixed_with, step.temporary));
    auto mixed = media::run_ffmpeg(*ffmpeg, args, step.temporary, media::RunPriority::Background);
    if (mixed)
        mixed = media::check_complete(step.temporary);
    if (mixed)
        mixed = media::flush_output(step.temporary);
    if (!mixed) {
        std::error_code ec;
        fs::remove(step.temporary, ec);
    }
    return std::move(mixed).context("cannot mix the recording's channels into " +
                                    step.temporary.parent_path().string());
}

// Places the step's bytes under its temporary name, flushed with the entry
// naming them: the mix of its channels, else a second link to the source
// (its bytes, and a header patched into it, are flushed then), else a copy.
core::Result<void> place_bytes(const KeepingStep& step) {
    if (step.mixed_with)
        return mix_into(step);
    if (::link(step.source.c_str(), step.temporary.c_str()) == 0) {
        std::error_code ec;
        fs::permissions(step.temporary, fs::perms::owner_read | fs::perms::owner_write, ec);
        return media::flush_output(step.temporary);
    }
    return audio::copy_to_new_file(step.source, step.temporary, audio::kPrivateFileMode)
        .context("cannot copy the recording into " + step.temporary.parent_path().string());
}

KeepingStep choose_destination(const fs::path& source, const std::optional<fs::path>& mixed_with,
                               const fs::path& folder, const std::string& stem) {
    KeepingStep step;
    step.source = source;
    step.mixed_with = mixed_with;
    step.temporary = folder / ("." + stem + "." + core::uuid_v4() + ".tmp");
    step.destination = library::unique_file_path(folder, stem, "wav");
    return step;
}

// Gives the step's copy its final name without ever replacing a file: a
// rename that replaces nothing, else (a file system without one) a second
// name, then the first goes. A name taken meanwhile gives way to the next
// free one, noted.
core::Result<fs::path> name_copy(KeepingStep& step, const std::string& stem,
                                 const std::function<void()>& note) {
    const fs::path folder = step.destination.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int error = core::name_without_replacing(step.temporary, step.destination);
        if (error == 0)
            return step.destination;
        if (error != EEXIST) {
            errno = error;
            return core::AppError::from_errno().context("cannot name " + step.temporary.string());
        }
        step.destination = library::unique_file_path(folder, stem, "wav");
        note();
    }
    return core::AppError("no free name for the recording in " + folder.string());
}

// Recordings, else the data folder's own when Recordings cannot take it; why
// Recordings could not, if it could not.
std::vector<fs::path> keep_folders(std::optional<core::AppError>& refused) {
    std::vector<fs::path> folders;
    if (auto recordings = recordings_folder())
        folders.push_back(*recordings);
    else
        refused.emplace(std::move(recordings).error());
    if (auto data = data_recordings_folder())
        folders.push_back(*data);
    return folders;
}

}  // namespace

void leave_pointer_to_kept(const fs::path& scratch, const fs::path& kept) {
    struct stat name {};
    struct stat copy {};
    if (::lstat(scratch.c_str(), &name) != 0 || !S_ISREG(name.st_mode) ||
        ::stat(kept.c_str(), &copy) != 0 || name.st_dev != copy.st_dev ||
        name.st_ino != copy.st_ino)
        return;
    // Replaced in one rename: a reader finds the audio there at any instant.
    // A power loss that undoes it leaves the second name for the next
    // start to sweep.
    const fs::path pointer = scratch.parent_path() /
                             ("." + scratch.filename().string() + "." + core::uuid_v4() + ".tmp");
    if (::symlink(kept.c_str(), pointer.c_str()) != 0 ||
        ::rename(pointer.c_str(), scratch.c_str()) != 0) {
        LOG_WARN(kKeptRecordingLog, "{} is left a second name of {}: {}", scratch.string(),
                 kept.string(), core::AppError::from_errno().chain());
        ::unlink(pointer.c_str());
    }
}

core::Result<fs::path> keep_recording_noted(const fs::path& source, const std::string& stem,
                                            std::optional<KeepingStep>& step,
                                            const std::function<void()>& note,
                                            const std::optional<fs::path>& mixed_with) {
    std::error_code ec;
    // The copy under way, and a note of it given up.
    auto drop = [&] {
        fs::remove(step->temporary, ec);
        step.reset();
    };
    if (step && (step->source != source || step->mixed_with != mixed_with))
        drop();
    if (step && step->copied) {
        // Named before the death that kept the record from saying so; its
        // first name may still be there, the same file (named by a second
        // link).
        const bool temporary = fs::exists(step->temporary, ec);
        if (fs::exists(step->destination, ec) &&
            (!temporary || fs::equivalent(step->temporary, step->destination, ec))) {
            if (temporary) {
                ::unlink(step->temporary.c_str());
                core::sync_folder(step->destination.parent_path());
            }
            return step->destination;
        }
        if (!temporary)
            step.reset();
    }
    if (step && !step->copied)
        drop();

    std::optional<core::AppError> refused;
    const auto folders = keep_folders(refused);
    // A copy made whole before a death is named where it is first.
    std::optional<fs::path> tried;
    if (step) {
        auto named = name_copy(*step, stem, note);
        if (named)
            return named;
        tried = step->destination.parent_path();
        refused.emplace(std::move(named).error());
        drop();
        note();
    }
    for (const auto& folder : folders) {
        if (folder == tried)
            continue;
        if (refused) {
            LOG_WARN(kKeptRecordingLog, "keeping {} in {} instead: {}", source.string(),
                     folder.string(), refused->chain());
        }
        step = choose_destination(source, mixed_with, folder, stem);
        note();
        auto placed = place_bytes(*step);
        if (placed) {
            step->copied = true;
            note();
            auto named = name_copy(*step, stem, note);
            if (named)
                return named;
            placed = std::move(named).error();
        }
        refused.emplace(std::move(placed).error());
        drop();
        note();
    }
    return refused ? std::move(*refused) : core::AppError("cannot keep " + source.string());
}

}  // namespace capture
