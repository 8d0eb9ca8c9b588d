// A desktop program started by a test: its own XDG folders, standard input to
// write to, and the "PROBE {json}" lines it prints collected as reports.
#pragma once

#include "core/json.h"
#include "support/temp_dir.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// A private home and XDG folders (data, runtime, config, cache) for one or
// more starts, with the engine's thread count kept for this machine.
class DesktopHome {
  public:
    DesktopHome();
    std::map<std::string, std::string> env() const;
    std::filesystem::path data_dir() const { return dir_ / "data"; }
    std::filesystem::path app_data_dir() const { return data_dir() / "com.orvel.app"; }
    std::filesystem::path runtime_dir() const { return dir_ / "run"; }
    // Where the scratch folders are.
    std::filesystem::path cache_dir() const { return dir_ / "cache"; }
    // The text of the app's daily logs (none yet: empty).
    std::string app_logs() const;

  private:
    testing_support::TempDir dir_;
};

class AppProcess {
  public:
    AppProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // The first report (the "report" member of a PROBE line, with "window"
    // added) that matches, waiting up to `timeout` for it.
    std::optional<core::Json> wait_report(const std::function<bool(const core::Json&)>& match,
                                          std::chrono::milliseconds timeout = 60s);
    std::optional<core::Json> wait_report(const std::string& what, const std::string& window,
                                          std::chrono::milliseconds timeout = 60s);
    // Has the main page run a command ({"command", "args"}) or a shell
    // operation ({"facility", "args"}); its settled result {ok, value|error}.
    core::Json run_in_page(core::Json message);
    // The same without waiting for the result; the message's id.
    int send_to_page(core::Json message);

    pid_t pid() const { return pid_; }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);
    void terminate();
    std::string output() const;

  private:
    void read_output(int fd);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<core::Json> reports_;
    std::string output_;
    int next_id_ = 1;
    std::optional<int> exit_code_;
    std::atomic<bool> stopping_{false};
};

struct WindowInfo {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// What xwininfo says of an X11 window.
std::optional<WindowInfo> xwininfo(unsigned long id);

}  // namespace e2e
