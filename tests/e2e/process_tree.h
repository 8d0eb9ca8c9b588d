// The processes a program started, as /proc shows them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

// Every living descendant of `pid` (children, their children, ...).
// The whole of /proc/<pid>/<name>; empty once the process is gone (also
// when it ends during the read).
std::string proc_file(pid_t pid, const std::string& name);

std::vector<pid_t> descendants(pid_t pid);

// The living children of `pid`, in no particular order.
std::vector<pid_t> children(pid_t pid);

// Those of `pids` still alive once all have ended or `bound` has passed.
std::vector<pid_t> still_alive_after(const std::vector<pid_t>& pids,
                                     std::chrono::milliseconds bound);

// Whether the process exists and has not ended (a zombie has ended).
bool alive(pid_t pid);

// The process's arguments (/proc/<pid>/cmdline); empty once it is gone.
std::vector<std::string> command_line(pid_t pid);

// The process's command name (/proc/<pid>/comm without its line end); empty
// once it is gone.
std::string command_name(pid_t pid);

// Whether the descendants of `pid` named `name` come to work (use a tenth of
// a second of processor time within half a second) within `bound`.
bool comes_to_work(pid_t pid, const std::string& name, std::chrono::milliseconds bound);

}  // namespace e2e
