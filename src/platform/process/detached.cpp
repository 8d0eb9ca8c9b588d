/*
 * Starts a program directly with posix_spawn and hands back its process id, keeping no handle that
 * would kill or reap it. The program gets this process's environment, but its own session, null
 * standard streams and a cleared signal mask.
 */
#include "platform/process/detached.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace platform::process {

core::Result<pid_t> spawn_detached(const std::filesystem::path& program,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> argv_strings{program.native()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // These pointers refer into argv_strings, which is complete by now and must stay unchanged
    // until the spawn.
    std::vector<char*> argv;
    for (auto& arg : argv_strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // It outlives the app: it holds none of the app's files and sockets (the
    // meeting link's port would stay taken for the next start).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The flags make the attributes above take effect; without them the mask and defaults would be
    // ignored. A new session also detaches the program from this process's controlling terminal.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The path is used as given, with no search of PATH.
    int failed =
        ::posix_spawn(&pid, argv_strings[0].c_str(), &actions, &attributes, argv.data(), environ);
    // Released before the result is checked, so success and failure both free them.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return core::AppError(std::strerror(failed));
    return pid;
}

}  // namespace platform::process
