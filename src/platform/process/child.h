// Child processes: started with posix_spawn from an argument vector (never
// through a shell), standard input from the null device, standard output and
// standard error to the null device or to pipes, no other descriptor
// inherited, signal dispositions and mask reset, and a death signal (SIGKILL)
// so that no child outlives the application.
//
// posix_spawn runs no code of ours between fork and exec, so the death signal
// is set by util-linux's setpriv, which then executes the program in the same
// process (without setpriv, children start without one). The signal follows
// the thread that started the child, so every child is started from one
// long-lived spawner thread; callers may start children from any thread,
// including short-lived ones.
#pragma once

#include "core/error.h"
#include "platform/process/file_descriptor.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::process {

enum class Output { Null, Pipe };

struct Command {
    std::filesystem::path program;  // an absolute or relative path; PATH is not searched
    std::vector<std::string> args;  // after the program's own name
    // Set in the child's environment on top of this process's own (same
    // names replaced); nothing else is added or removed.
    std::vector<std::pair<std::string, std::string>> env;
    Output stdout_to = Output::Null;
    Output stderr_to = Output::Null;
    // Added to this process's nice value for the child (capped at 19) before
    // it starts: work that should take only what the CPU has to spare gets a
    // positive one.
    int nice_increment = 0;
};

// How a child ended, as waitpid reported it.
class ExitStatus {
  public:
    explicit ExitStatus(int raw) : raw_(raw) {}

    bool success() const;
    // The exit code of a child that exited; none when a signal ended it.
    std::optional<int> code() const;
    // "exit code: 3", or "signal: 9 (SIGKILL)" when a signal ended it.
    std::string describe() const;

  private:
    int raw_;
};

// One started child. Move-only; dropping a child that has not been waited for
// kills it (SIGKILL) and waits for it, so no process outlives its handle.
class Child {
  public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill(); }

    pid_t pid() const { return pid_; }
    // The pipe ends of the parent, each handed out once (invalid afterwards or
    // when the stream was not a pipe).
    FileDescriptor take_stdout() { return std::move(stdout_); }
    FileDescriptor take_stderr() { return std::move(stderr_); }

    // The exit status when the child has ended (reaping it), none while it
    // runs. An error when the state cannot be read.
    core::Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the child has ended.
    core::Result<ExitStatus> wait();
    // SIGKILL, then waits without a limit for the child to end. Never fails;
    // does nothing once the child has been waited for, so it may run again.
    void kill();

  private:
    friend core::Result<Child> spawn(const Command& command);
    Child(pid_t pid, FileDescriptor out, FileDescriptor err)
        : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

    pid_t pid_ = -1;  // -1 once waited for
    FileDescriptor stdout_;
    FileDescriptor stderr_;
};

// Starts the command. The error carries the operating system's reason.
core::Result<Child> spawn(const Command& command);

}  // namespace platform::process
