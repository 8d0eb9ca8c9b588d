/*
 * Spawns a program with its three standard streams on pipes, then loops between checking for its
 * exit and polling those pipes, so input is fed while output is drained. The loop ends when the
 * program itself is reaped or the limit passes, not when the pipes close. A final pass collects
 * what the pipes still hold, then the wait status and the time-out flag decide the exit code.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

// Reads what is ready on `fd` into `into`; false at its end.
bool read_ready(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // An interrupted read keeps the stream open for another try; a return of zero or another error
    // ends it.
    return n < 0 && errno == EINTR;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const std::string& input,
                      const std::map<std::string, std::string>& env, std::chrono::seconds limit) {
    // Keyed by name, so an entry of `env` replaces the inherited one instead of standing beside
    // it.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env)
        merged[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged)
        env_strings.push_back(k + "=" + v);
    // These arrays point into the strings, so each pointer is taken only after its vector is full;
    // a later push_back could move the text.
    std::vector<char*> envp, args;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy)
        args.push_back(a.data());
    args.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means the child leads a group numbered by its own pid, which is what lets kill(-pid)
    // below reach its helpers too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end of the output pipes, they
    // would never report their end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0)
        throw std::runtime_error("spawn failed: " + argv[0]);

    ChildResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once lets a program that reads its input see the end.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool out_open = true, err_open = true;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        // poll skips negative descriptors, so a finished stream is passed as -1; the timeout
        // bounds how late an exit is noticed.
        pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0},
                         {in_fd, POLLOUT, 0}};
        // Once both pipes are closed only the exit is left to wait for.
        if (poll(fds, 3, out_open || err_open ? 50 : 5) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                (i == 0 ? out_open : err_open) =
                    read_ready(fds[i].fd, i == 0 ? result.out : result.err);
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // Closing after the last byte tells the program its input has ended.
            if ((n < 0 && errno != EINTR) || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // What the program wrote before it ended is in the pipes; helpers it left
    // running may hold them open, so only what is there now is read.
    for (int i = 0; i < 2; ++i) {
        bool& open = i == 0 ? out_open : err_open;
        pollfd ready{i == 0 ? out_pipe[0] : err_pipe[0], POLLIN, 0};
        while (open && poll(&ready, 1, 0) > 0)
            open = read_ready(ready.fd, i == 0 ? result.out : result.err);
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (result.timed_out) {
        result.err += "\nrun_child: " + argv[0] + " did not end within " +
                      std::to_string(limit.count()) + " s and was killed with its process group\n";
    }
    result.exit_code = !result.timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace testing_support
