/*
 * Turns a failed start into a message that fits its cause, then runs the program again or ends the
 * process. The cause is judged by what the data folder allows at this moment: free space first,
 * then a real trial write. The given reason is quoted only when the folder is unknown or no such
 * obstacle shows. Neither way out returns to the caller.
 */
#include "app/start_failure.h"

#include "app/fatal.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/start_failure_dialog.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

constexpr const char* kStartLog = "halvorn::start";
// Less free space than this on the data folder's disk counts as a full disk:
// the library's journal and the log need some room to start.
constexpr unsigned long long kLeastFreeBytes = 1ull << 20;
constexpr std::size_t kTrialBytes = 64 * 1024;

enum class FolderState { Usable, Full, NotWritable };

// The folder, or the nearest folder above it that exists (where it would be
// created).
std::filesystem::path existing_part(std::filesystem::path folder) {
    std::error_code ec;
    // If only /home/u exists of /home/u/a/b, the loop climbs two steps and gives /home/u. It stops
    // at the root, which has no relative part, so it cannot run forever.
    while (!std::filesystem::exists(folder, ec) && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}

bool is_full(int error) {
    // A used-up quota counts as a full disk, since freeing space helps in both cases.
    return error == ENOSPC || error == EDQUOT;
}
bool is_refused(int error) {
    return error == EROFS || error == EACCES || error == EPERM;
}

// Whether the folder takes a write now: a nameless file of its own (none is
// left, whatever happens) written and flushed.
FolderState try_folder(const std::filesystem::path& folder) {
    struct statvfs stats {};
    // Counts the blocks open to ordinary users, not those reserved for root. With 200 free blocks
    // of 4096 bytes that is 819200, below the 1048576 required, so the disk counts as full. If
    // statvfs itself fails, the trial write decides.
    if (statvfs(folder.c_str(), &stats) == 0 &&
        static_cast<unsigned long long>(stats.f_bavail) * stats.f_frsize < kLeastFreeBytes)
        return FolderState::Full;
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (is_full(errno))
            return FolderState::Full;
        // Other errors say nothing about space or rights, for example a file system without
        // nameless files. They count as usable, so the user reads the original reason and not a
        // wrong one.
        return is_refused(errno) ? FolderState::NotWritable : FolderState::Usable;
    }
    std::string trial(kTrialBytes, '\0');
    int error = 0;
    // The flush is needed because a file system may accept a write and report the lack of space
    // only when the data goes to disk. The error is saved before close, which could overwrite
    // errno.
    if (write(fd, trial.data(), trial.size()) < 0 || fsync(fd) != 0)
        error = errno;
    close(fd);
    if (is_full(error))
        return FolderState::Full;
    return is_refused(error) ? FolderState::NotWritable : FolderState::Usable;
}

constexpr const char* kFilesKept =
    "\n\nYour recordings, transcripts and library are kept as they are.";

[[noreturn]] void start_again(const std::vector<std::string>& args) {
    LOG_INFO(kStartLog, "the user asked to try the start again");
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which must stay unchanged until execv. The list has
    // to end with a null pointer.
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // This path names the running program whatever the first argument or the working directory is.
    // On success execv does not return, so the line after it handles failure only.
    execv("/proc/self/exe", argv.data());
    fatal(std::string("cannot start again: ") + std::strerror(errno));
}

}  // namespace

std::string start_failure_text(std::string_view reason, const std::filesystem::path& data_folder) {
    if (data_folder.empty())
        return "ORVEL couldn't start: " + std::string(reason) + ".\n\nClick Try again." +
               kFilesKept;
    const std::string folder = data_folder.string();
    switch (try_folder(existing_part(data_folder))) {
        case FolderState::Full:
            return "Your disk is full, so ORVEL couldn't start.\n\nFree up some space on the "
                   "disk that holds ORVEL's folder, then click Try again:\n" +
                   folder + kFilesKept;
        case FolderState::NotWritable:
            return "ORVEL couldn't start because it can't save to its folder:\n" + folder +
                   "\n\nMake sure this folder isn't read-only and that you can write to it, "
                   "then click Try again." +
                   kFilesKept;
        case FolderState::Usable:
            break;
    }
    return "ORVEL couldn't start: " + std::string(reason) + ".\n\nORVEL's folder:\n" + folder +
           "\n\nClick Try again. If this keeps happening, the log in that folder says more." +
           kFilesKept;
}

[[noreturn]] void start_cannot_go_on(std::string_view reason,
                                     const std::vector<std::string>& args) {
    // Told before the window opens, so the reason is on record even if no window can be shown.
    tell_fatal(reason);
    auto folder = paths::app_data_dir();
    std::string text = start_failure_text(reason, folder ? *folder : std::filesystem::path());
    if (platform::ask_after_start_failure(text) == platform::StartFailureAnswer::TryAgain)
        start_again(args);
    // Other threads may be running: end at once, without static destructors.
    std::_Exit(kFatalStatus);
}

}  // namespace app
