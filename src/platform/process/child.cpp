/*
 * Builds an argument vector, environment and descriptor setup for a command, has the spawner
 * thread start it, and wraps the process id and the parent's pipe ends in a Child. The program may
 * be run through setpriv and nice, which each replace themselves with the next command, so the id
 * stays that of the program. A Child holds its id until a successful wait or a kill clears it, and
 * that id decides whether there is still a process to signal or reap.
 */
#include "platform/process/child.h"

#include "platform/process/spawner_thread.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>

extern char** environ;

namespace platform::process {

namespace {

// util-linux's setpriv (essential on Debian) sets the death signal and then
// executes the program in the same process, which posix_spawn alone cannot do.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// coreutils' nice (essential too) lowers the priority before the program
// starts, so every thread the program makes runs at the lowered one.
constexpr const char* kNice = "/usr/bin/nice";

bool can_execute(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

core::AppError os_error(int code) {
    return core::AppError::from(std::error_code(code, std::generic_category()));
}

// This process's environment with the additions on top.
std::vector<std::string> child_environment(const Command& command) {
    std::set<std::string, std::less<>> replaced;
    for (const auto& [name, value] : command.env)
        replaced.insert(name);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // The name ends at the first '=', so "A=b=c" is matched as "A". Inherited entries that the
        // command sets are left out here and added below, which avoids two entries for one name.
        if (replaced.contains(text.substr(0, text.find('='))))
            continue;
        entries.emplace_back(text);
    }
    for (const auto& [name, value] : command.env)
        entries.push_back(name + "=" + value);
    return entries;
}

// The result borrows the strings' storage: the vector passed in must outlive it and stay
// unchanged. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

core::Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a program started by another thread at that
    // moment can't inherit an end. The copy that dup2 makes in the child does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return core::AppError::from_errno();
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

void redirect(SpawnSetup& setup, int target, const Pipe* pipe) {
    if (pipe) {
        posix_spawn_file_actions_adddup2(&setup.actions, pipe->write.get(), target);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
}

}  // namespace

bool ExitStatus::success() const {
    // A child ended by a signal has no code, and an empty optional does not equal 0, so it counts
    // as a failure.
    return code() == 0;
}

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(raw_))
        return WEXITSTATUS(raw_);
    return std::nullopt;
}

std::string ExitStatus::describe() const {
    if (WIFEXITED(raw_))
        return fmt::format("exit code: {}", WEXITSTATUS(raw_));
    if (WIFSIGNALED(raw_)) {
        int signal = WTERMSIG(raw_);
        // Gives the name without its prefix, "TERM" for 15, and null for a number that has no
        // name, such as a real-time signal.
        const char* name = ::sigabbrev_np(signal);
        return name ? fmt::format("signal: {} (SIG{})", signal, name)
                    : fmt::format("signal: {}", signal);
    }
    return fmt::format("wait status: {}", raw_);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its id is overwritten; otherwise it
        // would run on without a handle. The self-assignment test keeps a child from being killed
        // by assigning it to itself.
        kill();
        pid_ = std::exchange(other.pid_, -1);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

core::Result<std::optional<ExitStatus>> Child::try_wait() {
    if (pid_ < 0)
        return core::AppError("the child process has already been waited for");
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0)
        return core::AppError::from_errno();
    // With WNOHANG, 0 means the child is still running, so the id is kept for a later call.
    if (done == 0)
        return std::optional<ExitStatus>();
    // Once reaped, the system may give the id to another process, so it must not be waited for or
    // signalled again.
    pid_ = -1;
    return std::optional<ExitStatus>(ExitStatus(status));
}

core::Result<ExitStatus> Child::wait() {
    if (pid_ < 0)
        return core::AppError("the child process has already been waited for");
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0)
        return core::AppError::from_errno();
    pid_ = -1;
    return ExitStatus(status);
}

void Child::kill() {
    // The guard matters beyond saving work: kill(-1) would signal every process this user may
    // signal. An ended child keeps its id until it is reaped, so a valid pid_ can't name a
    // stranger.
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGKILL);
    (void)wait();
    // wait() leaves the id set when waitpid fails; clearing it here makes a second kill() do
    // nothing.
    pid_ = -1;
}

core::Result<Child> spawn(const Command& command) {
    std::string program = command.program.native();
    // Tested up front because a wrapper would start successfully even if the program could not,
    // and the failure would show only in the exit status.
    if (!can_execute(program.c_str()))
        return core::AppError::from_errno();

    std::vector<std::string> argv_strings;
    bool with_death_signal = can_execute(kSetpriv);
    if (with_death_signal)
        argv_strings = {kSetpriv, "--pdeathsig", "KILL", "--"};
    // Wrappers are put in front in the order they run. With an increment of 10 the vector reads:
    // setpriv --pdeathsig KILL -- nice -n 10 -- program args. Each "--" keeps what follows from
    // being read as the wrapper's options.
    if (command.nice_increment > 0) {
        if (!can_execute(kNice))
            return core::AppError::from_errno().context(kNice);
        argv_strings.insert(argv_strings.end(),
                            {kNice, "-n", std::to_string(command.nice_increment), "--"});
    }
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = child_environment(command);
    // Taken only after both string lists are complete, since adding a string could move the
    // storage these pointers refer to.
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);

    std::optional<Pipe> out, err;
    if (command.stdout_to == Output::Pipe)
        out = ORVEL_TRY(make_pipe());
    if (command.stderr_to == Output::Pipe)
        err = ORVEL_TRY(make_pipe());

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    redirect(setup, STDOUT_FILENO, out ? &*out : nullptr);
    redirect(setup, STDERR_FILENO, err ? &*err : nullptr);
    // File actions run in the order added. This one must follow the redirections, as it closes the
    // original pipe ends (3 and up) that they duplicate.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // Whatever this process blocks or ignores, the child starts with defaults.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigfillset(&defaults);
    // The system does not allow the disposition of these two signals to be changed.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = 0;
    // The lambda writes pid and rc by reference and both are read right after, so this relies on
    // the call returning only once the lambda has run.
    run_on_spawner_thread([&] {
        rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                           envp.data());
    });
    // posix_spawn returns its error code instead of setting errno.
    if (rc != 0)
        return os_error(rc);
    // Just the read ends move into the Child. A write end kept open in the parent would hold back
    // the end of the stream from its reader.
    return Child(pid, out ? std::move(out->read) : FileDescriptor(),
                 err ? std::move(err->read) : FileDescriptor());
}

}  // namespace platform::process
