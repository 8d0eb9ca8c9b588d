/*
 * Reads the state of processes from /proc and builds the tests' questions on it: who descends from
 * whom, who still lives, who is using the processor. proc_file() is the one place that opens a
 * process's files, and it gives an empty text for a process that is gone, which the callers turn
 * into "not there". The tree functions take one pass over /proc and then work on that copy, so a
 * process started later is not in the answer. The two waiting functions poll until their bound
 * passes.
 */
#include "process_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {

namespace {

struct Stat {
    char state = '?';
    pid_t parent = 0;
};

// Fields 3 and 4 of /proc/<pid>/stat, after the parenthesised command name.
std::optional<Stat> read_stat(pid_t pid) {
    // The command name may itself hold spaces and parentheses, so the last ')' is the one that
    // ends it. From "42 (a) b) S 7 ..." this reads state S and parent 7.
    const std::string text = proc_file(pid, "stat");
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    Stat stat;
    rest >> stat.state >> stat.parent;
    return rest ? std::optional<Stat>(stat) : std::nullopt;
}

// Every living process by its parent.
std::multimap<pid_t, pid_t> living_by_parent() {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t child = std::stoi(name);
        // A process can end between the listing and this read; it then has no stat and is left
        // out, as a zombie is.
        if (auto stat = read_stat(child); stat && stat->state != 'Z')
            children.emplace(stat->parent, child);
    }
    return children;
}

}  // namespace

// Read with the system calls: a process that ends between the open and the
// read fails it with ESRCH, which std::filebuf turns into an exception.
std::string proc_file(pid_t pid, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    // Files in /proc report no useful size, so the text is read in pieces until the end or an
    // error. What was read before an error is kept.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

std::vector<pid_t> children(pid_t pid) {
    auto all = living_by_parent();
    auto [first, last] = all.equal_range(pid);
    std::vector<pid_t> found;
    for (auto it = first; it != last; ++it)
        found.push_back(it->second);
    return found;
}

// Walks down from `pid` with a list of parents still to look up; `pid` itself is not in the
// result. A process whose parent has ended has been given another parent by the kernel and is no
// longer found from here.
std::vector<pid_t> descendants(pid_t pid) {
    auto children = living_by_parent();
    std::vector<pid_t> found;
    std::vector<pid_t> pending{pid};
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

bool alive(pid_t pid) {
    auto stat = read_stat(pid);
    return stat && stat->state != 'Z';
}

std::vector<std::string> command_line(pid_t pid) {
    const std::string raw = proc_file(pid, "cmdline");
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument ends with a NUL byte: "a\0b\0" gives "a" and "b", and an empty argument is
    // kept as an empty string.
    for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(raw.substr(start, end - start));
    return args;
}

// The kernel keeps only the first 15 characters of the name, so a longer program name must be
// compared in its cut form.
std::string command_name(pid_t pid) {
    std::string name = proc_file(pid, "comm");
    if (name.ends_with('\n'))
        name.pop_back();
    return name;
}

namespace {

// The processor time (in clock ticks) the descendants of `pid` named `name`
// used.
long cpu_ticks(pid_t pid, const std::string& name) {
    long ticks = 0;
    for (pid_t descendant : descendants(pid)) {
        if (command_name(descendant) != name)
            continue;
        std::string stat = proc_file(descendant, "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string skipped;
        // The stream starts at field 3, the state. Skipping fields 3 to 13 leaves 14 and 15, the
        // time spent in user and in system mode.
        for (int i = 3; i < 14; ++i)
            fields >> skipped;
        long user = 0, system = 0;
        fields >> user >> system;
        ticks += user + system;
    }
    return ticks;
}

}  // namespace

bool comes_to_work(pid_t pid, const std::string& name, std::chrono::milliseconds bound) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    long before = cpu_ticks(pid, name);
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long now = cpu_ticks(pid, name);
        // With 100 ticks a second the threshold is 10: going from 200 to 212 counts as work, going
        // from 200 to 205 does not.
        if (now - before >= sysconf(_SC_CLK_TCK) / 10)
            return true;
        // Each half second is measured by itself, so slow use does not add up to work. It also
        // starts afresh when a process ends and the sum drops.
        before = now;
    }
    return false;
}

std::vector<pid_t> still_alive_after(const std::vector<pid_t>& pids,
                                     std::chrono::milliseconds bound) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    std::vector<pid_t> living;
    for (;;) {
        living.clear();
        for (pid_t pid : pids) {
            if (alive(pid))
                living.push_back(pid);
        }
        // Checked after the look at the processes, so even a bound of zero gives one true answer.
        if (living.empty() || std::chrono::steady_clock::now() >= give_up)
            return living;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace e2e
