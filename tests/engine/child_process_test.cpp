// The child-process layer: argument vectors, environment additions, pipes, no
// inherited descriptors, reset signals, kill and wait, and the death signal.
#include "engine/process_support.h"
#include "platform/process/child.h"
#include "platform/process/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

namespace {

using platform::process::Child;
using platform::process::Command;
using platform::process::LineReader;
using platform::process::Output;

// Everything the stream gives until its end.
std::string read_all(platform::process::FileDescriptor fd) {
    // The descriptor moves into the reader, so the caller gives up its end. Tests call this before
    // wait(), because a child that fills its pipe blocks until someone reads it.
    LineReader reader(std::move(fd));
    std::string out;
    reader.read_to_end(out);
    return out;
}

// The trailing "sh" becomes $0 of the script, so words appended to args later start at $1 and "$@"
// holds nothing else. Only standard output is piped here; a test that wants standard error asks
// for it itself.
Command shell(std::string script) {
    Command command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script), "sh"};
    command.stdout_to = Output::Pipe;
    return command;
}

TEST(ChildProcess, PassesArgumentsAndEnvironmentAsGivenWithoutAShell) {
    // Three cases of the environment: KEPT is set only here and must be inherited, REPLACED is set
    // on both sides and the command's value must win, ADDED exists only in the command.
    setenv("ORVEL_TEST_KEPT", "kept", 1);
    setenv("ORVEL_TEST_REPLACED", "old", 1);
    Command command = shell(
        "printf '%s|' \"$@\"; printf '%s|%s|%s' \"$ORVEL_TEST_KEPT\" \"$ORVEL_TEST_REPLACED\" "
        "\"$ORVEL_TEST_ADDED\"; cat");
    // A shell would split the first word, expand the second and run the third. printf repeats its
    // format for each argument, so every word that arrives whole is followed by exactly one bar.
    command.args.insert(command.args.end(), {"two words", "$HOME", "'; echo injected"});
    command.env = {{"ORVEL_TEST_REPLACED", "new"}, {"ORVEL_TEST_ADDED", "added"}};
    command.stderr_to = Output::Pipe;

    auto child = platform::process::spawn(command);
    ASSERT_TRUE(child.ok()) << child.error().chain();
    // Standard input is the null device, so `cat` ends at once.
    EXPECT_EQ(read_all(child->take_stdout()), "two words|$HOME|'; echo injected|kept|new|added");
    EXPECT_EQ(read_all(child->take_stderr()), "");
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->success());
    // The environment is shared by the whole test process, so later tests would see these
    // variables too.
    unsetenv("ORVEL_TEST_KEPT");
    unsetenv("ORVEL_TEST_REPLACED");
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // An inherited descriptor keeps its number across fork and exec, so the child can look for
    // exactly this one among its own.
    std::string fd = std::to_string(leaked);
    auto child = platform::process::spawn(
        shell("if [ -e /proc/self/fd/" + fd + " ]; then echo leaked; else echo clean; fi"));
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(read_all(child->take_stdout()), "clean\n");
    ::close(leaked);
}

TEST(ChildProcess, StartsWithDefaultSignalHandling) {
    // What this process ignores or blocks must not carry over to its children.
    struct sigaction ignore {
    }, old_term{};
    ignore.sa_handler = SIG_IGN;
    // SIG_IGN is the disposition to try, because exec resets installed handlers to the default but
    // leaves ignored signals ignored.
    sigaction(SIGTERM, &ignore, &old_term);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // The blocked mask also survives fork and exec, so it has to be cleared on the child's side.
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    // With the default handling restored, SIGUSR1 ends the shell at the first kill. Were it still
    // blocked, it would stay pending and the script would go on to the next command.
    auto child = platform::process::spawn(shell("kill -USR1 $$; kill -TERM $$; echo survived"));
    // Both settings are put back before the first assertion, so a failing one cannot leave this
    // process ignoring SIGTERM.
    sigaction(SIGTERM, &old_term, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(read_all(child->take_stdout()), "");
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->describe(), "signal: 10 (SIGUSR1)");
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
    auto exited = platform::process::spawn(shell("exit 3"));
    ASSERT_TRUE(exited.ok());
    auto status = exited->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status->success());
    EXPECT_EQ(status->code(), 3);
    EXPECT_EQ(status->describe(), "exit code: 3");

    // exec replaces the shell with sleep, so the pid and the kill below concern sleep itself and
    // no shell stands between.
    auto running = platform::process::spawn(shell("exec /bin/sleep 600"));
    ASSERT_TRUE(running.ok());
    // A successful result holding no value means "still running", which is different from a failed
    // wait.
    auto still = running->try_wait();
    ASSERT_TRUE(still.ok());
    EXPECT_FALSE(still->has_value());
    // Copied before the kill, because the handle answers -1 afterwards. Forgetting the id matters:
    // once a child is reaped, the kernel may give its number to another process.
    pid_t pid = running->pid();
    running->kill();
    EXPECT_TRUE(engine_test::process_ended(pid));
    EXPECT_EQ(running->pid(), -1);
    running->kill();  // a second kill finds nothing to do
}

TEST(ChildProcess, RunsBelowThisProcessWhenAskedTo) {
    const int own = getpriority(PRIO_PROCESS, 0);
    struct Case {
        int increment;
        int expected;
    };
    // Expected values start from this process's own niceness, which need not be 0, and stop at the
    // maximum of 19. From 0 the cases give 0, 10 and 19; from 15 they give 15, 19 and 19.
    for (const Case c : {Case{0, own}, Case{10, std::min(own + 10, 19)}, Case{40, 19}}) {
        // Run without a command, nice prints the niceness it was started with.
        Command command = shell("/usr/bin/nice");
        command.nice_increment = c.increment;
        auto child = platform::process::spawn(command);
        ASSERT_TRUE(child.ok()) << child.error().chain();
        EXPECT_EQ(read_all(child->take_stdout()), std::to_string(c.expected) + "\n")
            << "increment " << c.increment;
        ASSERT_TRUE(child->wait().ok());
    }
}

TEST(ChildProcess, KillingAChildThatHasEndedReapsIt) {
    auto child = platform::process::spawn(shell("exit 0"));
    ASSERT_TRUE(child.ok());
    pid_t pid = child->pid();
    // In the stat line the state letter follows the name in parentheses, so ") Z" marks a child
    // that has ended but is not yet reaped. Waiting for it makes sure kill() meets a dead child
    // rather than a running one.
    ASSERT_TRUE(engine_test::eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        return text.find(") Z") != std::string::npos;
    }));
    child->kill();
    // A zombie keeps its /proc entry until its parent collects it, so a file that no longer opens
    // shows that kill() also waited.
    EXPECT_FALSE(std::ifstream("/proc/" + std::to_string(pid) + "/stat"));
}

TEST(ChildProcess, DroppingTheHandleKillsTheChild) {
    pid_t pid;
    {
        auto child = platform::process::spawn(shell("exec /bin/sleep 600"));
        ASSERT_TRUE(child.ok());
        // The number is copied out of the scope, whose end destroys the handle while sleep still
        // has minutes to run.
        pid = child->pid();
    }
    EXPECT_TRUE(engine_test::process_ended(pid));
}

TEST(ChildProcess, AMissingProgramIsASpawnError) {
    Command command;
    // No shell is involved, so the failure to execute must come back from spawn() itself and not
    // as an exit code of a started child.
    command.program = "/nonexistent/kesto";
    auto child = platform::process::spawn(command);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().chain(), "No such file or directory");
}

// The death signal belongs to the thread that started a child; children must
// outlive the (possibly short-lived) thread that asked for them.
TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
    testing_support::TempDir dir;
    std::string fifo = (dir / "go").string();
    // The fifo holds the child in its `read` until the test writes, so the child has to be alive
    // after the thread is gone to answer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // These live outside the thread, since destroying the handle inside it would kill the child
    // and spoil the test.
    std::optional<Child> child;
    std::optional<LineReader> output;
    pid_t thread_id = 0;
    std::thread([&] {
        // The kernel's thread id is needed because /proc/self/task lists threads under it.
        thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
        auto started = platform::process::spawn(
            shell("echo started; read line < '" + fifo + "'; echo \"got $line\""));
        ASSERT_TRUE(started.ok());
        child = std::move(started).value();
        // Once the line is here, the death signal has been set up.
        output.emplace(child->take_stdout());
        std::string line;
        ASSERT_EQ(output->read_line(line), LineReader::Status::Line);
    }).join();
    // A failed ASSERT in the lambda only leaves the lambda, so the test checks again here before
    // using either value.
    ASSERT_TRUE(child && output);
    // The thread's exit has been dealt with once its task entry is gone; a
    // death signal would have been sent by then, and a killed child cannot answer.
    ASSERT_TRUE(engine_test::eventually(
        [&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(thread_id)); }));
    // On Linux, opening a fifo for reading and writing does not wait for the other side, so a dead
    // child makes the test fail rather than hang in open().
    int go = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(go, 0);
    ASSERT_EQ(::write(go, "on\n", 3), 3);
    std::string line;
    EXPECT_EQ(output->read_line(line), LineReader::Status::Line);
    EXPECT_EQ(line, "got on\n");
    ::close(go);
}

TEST(ChildProcess, DiesWithTheApplication) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        // The stand-in application: starts a child, tells its id, and ends.
        ::close(report[0]);
        auto child = platform::process::spawn(shell("echo started; exec /bin/sleep 600"));
        if (!child.ok())
            ::_exit(1);
        // Waiting for the line proves the shell is running, so the application does not end while
        // its child is still being set up.
        LineReader reader(child->take_stdout());
        std::string line;
        if (reader.read_line(line) != LineReader::Status::Line)
            ::_exit(1);
        pid_t pid = child->pid();
        if (::write(report[1], &pid, sizeof pid) != sizeof pid)
            ::_exit(1);
        ::_exit(0);  // without running the handle's kill
    }
    ::close(report[1]);
    pid_t grandchild = -1;
    // The write end is closed on this side, so an application that ends without reporting gives a
    // short read and not an endless wait.
    ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    ::close(report[0]);
    int app_status = 0;
    ASSERT_EQ(::waitpid(app, &app_status, 0), app);
    ASSERT_TRUE(WIFEXITED(app_status) && WEXITSTATUS(app_status) == 0);
    // The grandchild is not this process's own child and cannot be waited for with waitpid. Its
    // death follows the application's exit with some delay, hence the polling.
    EXPECT_TRUE(engine_test::eventually([&] { return engine_test::process_ended(grandchild); }));
    ::kill(grandchild, SIGKILL);  // in case it survived
}

}  // namespace
