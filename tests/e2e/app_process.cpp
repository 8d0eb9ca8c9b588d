/*
 * Starts a program with home folders of its own and talks to it over two pipes. A reader thread
 * splits the program's joined output and errors into lines, and keeps those marked "PROBE " as
 * reports too. Requests go out as JSON lines with an id, and the wait functions sleep until a
 * matching report arrives. The mutex guards the output, the reports and the id counter but not the
 * process id or exit code, so waiting for the program and ending it belong to one thread.
 */
#include "app_process.h"

#include "engine/thread_choice.h"
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

DesktopHome::DesktopHome() {
    for (const char* name : {"data", "run", "config", "cache"}) {
        std::filesystem::create_directories(dir_ / name);
    }
    // The XDG rules want the runtime folder open to its owner alone, while a newly created folder
    // follows the umask: 022 would give 0755.
    chmod(runtime_dir().c_str(), 0700);
    // The engine's thread count kept for this machine, as the thread probe
    // would: no probe runs through the thread counts on cores that many
    // started apps share. Two threads, the engine's share that the tests
    // count it for.
    std::filesystem::create_directory(app_data_dir());
    chmod(app_data_dir().c_str(), 0700);
    // Fingerprint and file text come from the engine's own functions, so this file keeps to the
    // format the engine reads.
    const engine::threads::ThreadChoice choice{
        engine::threads::machine_fingerprint(engine::threads::hardware_threads()), 2, {}};
    testing_support::write_file(app_data_dir() / "cpu-threads.json",
                                engine::threads::thread_choice_text(choice));
}

// Holds only the overrides; AppProcess lays them over the test's own environment, so DISPLAY and
// the like remain.
std::map<std::string, std::string> DesktopHome::env() const {
    // HOME too: what falls back to the home (the Documents folder, say) stays in it.
    return {{"HOME", dir_.path().string()},
            {"XDG_DATA_HOME", data_dir().string()},
            {"XDG_RUNTIME_DIR", runtime_dir().string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_CACHE_HOME", (dir_.path() / "cache").string()}};
}

// A folder that cannot be opened gives empty text through the error code. Several logs are joined
// in whatever order the folder lists them.
std::string DesktopHome::app_logs() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(app_data_dir(), ec)) {
        if (entry.path().filename().string().starts_with("log_"))
            text += testing_support::read_file(entry.path());
    }
    return text;
}

AppProcess::AppProcess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Splits at the first equals sign: "A=b=c" is the name A with the value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env)
        merged[key] = value;
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : merged)
        env_strings.push_back(key + "=" + value);
    // These pointers lead into env_strings and argv_copy, so both must be complete before this and
    // stay unchanged until the spawn.
    std::vector<char*> envp, args;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy)
        args.push_back(a.data());
    args.push_back(nullptr);

    int in_pipe[2], out_pipe[2];
    // Close-on-exec leaves the child only the copies made by dup2, which drops the flag. Otherwise
    // it would hold the write end of its own standard input and never see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    // Takes args[0] as a path without searching PATH, so argv must not be empty.
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now. With the write end of the output pipe still open here,
    // the reader would never get an end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    stdin_fd_ = in_pipe[1];
    reader_ = std::thread([this, fd = out_pipe[0]] { read_output(fd); });
}

// The order matters: the program ends first, then the reader drains what is left and stops, and
// standard input closes last.
AppProcess::~AppProcess() {
    terminate();
    stopping_ = true;
    if (reader_.joinable())
        reader_.join();
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
}

// Runs on the reader thread and owns fd. Text waits in pending until its newline comes: after
// "ab\ncd", output_ gains "ab\n" and "cd" is held back.
void AppProcess::read_output(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
        // Helpers the program started may keep the pipe open after it ended.
        pollfd ready{fd, POLLIN, 0};
        // Zero means 100 ms without data, and only then does stopping_ count, so waiting output is
        // read first. A hangup goes on to read, which returns 0 and ends the loop.
        if (poll(&ready, 1, 100) == 0) {
            if (stopping_)
                break;
            continue;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            std::lock_guard lock(mutex_);
            output_ += line + "\n";
            if (line.rfind("PROBE ", 0) == 0) {
                // Parses without exceptions, since one leaving this thread would end the test
                // program. A line that fails to parse stays in output_ only.
                core::Json parsed = core::Json::parse(line.substr(6), nullptr, false);
                if (!parsed.is_discarded()) {
                    core::Json report = parsed["report"];
                    // Moves the window's name into the report so that a match function finds
                    // everything in one object.
                    report["window"] = parsed["window"];
                    reports_.push_back(std::move(report));
                }
            }
            changed_.notify_all();
        }
    }
    close(fd);
}

// Looks through the reports already received before it sleeps, so one that came early is not
// missed. Reports are not removed: the same match gives the same first report again. The match
// function runs with the mutex held and must not call methods that lock it.
std::optional<core::Json> AppProcess::wait_report(
    const std::function<bool(const core::Json&)>& match, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<core::Json> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& report : reports_) {
            if (match(report)) {
                found = report;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<core::Json> AppProcess::wait_report(const std::string& what,
                                                  const std::string& window,
                                                  std::chrono::milliseconds timeout) {
    return wait_report(
        [&](const core::Json& r) {
            return r.value("what", "") == what && r.value("window", "") == window;
        },
        timeout);
}

int AppProcess::send_to_page(core::Json message) {
    int id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
    }
    // Replaces any id the caller had set.
    message["id"] = id;
    std::string line = message.dump() + "\n";
    if (write(stdin_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot write to the probe");
    }
    return id;
}

// Ids are not reused within a process, so an older "did" report cannot be taken for this answer. A
// report without "result" gives null.
core::Json AppProcess::run_in_page(core::Json message) {
    int id = send_to_page(message);
    auto did = wait_report([id](const core::Json& r) {
        return r.value("what", "") == "did" && r.value("id", 0) == id;
    });
    if (!did)
        throw std::runtime_error("the page did not run " + message.dump());
    return (*did)["result"];
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds timeout) {
    // A child can be reaped only once; later calls rely on the code kept here.
    if (exit_code_)
        return exit_code_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A signal counts as 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        // Checked after waitpid, so a timeout of zero still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

void AppProcess::terminate() {
    // A reaped process id may already belong to another program, and kill with 0 would signal the
    // test's own process group.
    if (exit_code_ || pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
        kill(pid_, SIGKILL);
        // Reaps the killed child so that no zombie remains.
        wait_exit(10s);
    }
}

std::string AppProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::optional<WindowInfo> xwininfo(unsigned long id) {
    auto result = testing_support::run_child({"/usr/bin/xwininfo", "-id", std::to_string(id)}, "");
    if (result.exit_code != 0)
        return std::nullopt;
    WindowInfo info;
    std::istringstream lines(result.out);
    std::string line;
    // Leaves the field as it was when the label is absent. stoi skips the blanks before the
    // number, so "Width: 640" gives 640.
    auto number_after = [](const std::string& text, const std::string& label, int& out) {
        auto at = text.find(label);
        if (at != std::string::npos)
            out = std::stoi(text.substr(at + label.size()));
    };
    while (std::getline(lines, line)) {
        number_after(line, "Absolute upper-left X:", info.x);
        number_after(line, "Absolute upper-left Y:", info.y);
        // The search is case-sensitive, which keeps xwininfo's "Border width:" line from matching.
        number_after(line, "Width:", info.width);
        number_after(line, "Height:", info.height);
        if (line.find("Map State: IsViewable") != std::string::npos)
            info.viewable = true;
    }
    return info;
}

}  // namespace e2e
