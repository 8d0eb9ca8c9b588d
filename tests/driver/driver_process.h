// The test driver (orvel-invoke) as a child of a test: request lines written
// to its standard input, its JSON lines read back as answers and events.
#pragma once

#include "core/json.h"
#include "support/build_files.h"
#include "support/json_lines.h"
#include "support/main_loop.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace driver_test {

using namespace std::chrono_literals;

inline const std::string kDriver = testing_support::binary_dir().string() + "/orvel-invoke";

// A request line's object; `id` comes back in its answer.
inline core::Json request(const std::string& name, const core::Json& args, const std::string& id) {
    return core::Json{{"cmd", name}, {"args", args}, {"id", id}};
}

// The driver with this process's environment plus `env`. Its standard error
// is this process's.
class DriverProcess {
  public:
    explicit DriverProcess(const std::map<std::string, std::string>& env) {
        // A driver that died shows as a failed write rather than ending the
        // test program.
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> vars;
        for (char** at = environ; *at; ++at) {
            std::string var = *at;
            std::string name = var.substr(0, var.find('='));
            if (!env.contains(name))
                vars.push_back(var);
        }
        for (const auto& [name, value] : env)
            vars.push_back(name + "=" + value);
        std::vector<gchar*> envp;
        for (auto& var : vars)
            envp.push_back(var.data());
        envp.push_back(nullptr);
        gchar* argv[] = {const_cast<gchar*>(kDriver.c_str()), nullptr};
        GError* error = nullptr;
        bool spawned =
            g_spawn_async_with_pipes(nullptr, argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid_, &in_, &out_, nullptr, &error);
        EXPECT_TRUE(spawned) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        if (spawned)
            fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ~DriverProcess() {
        end_input();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    void send(const std::string& name, const core::Json& args) {
        send_together({core::Json{{"cmd", name}, {"args", args}}});
    }
    // The requests' lines in one write: the driver reads them at once and
    // starts them one right after the other.
    void send_together(const std::vector<core::Json>& requests) {
        std::string lines;
        for (const auto& line : requests)
            lines += line.dump() + "\n";
        ASSERT_EQ(write(in_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()))
            << "the driver no longer reads its input";
    }
    // The next answer, skipping events (kept for `event`); null when none
    // came within `bound`.
    core::Json answer(std::chrono::milliseconds bound = 120s) {
        core::Json found;
        testing_support::run_loop_until(
            [&] {
                read_lines();
                while (!lines_.empty() && !found.is_object()) {
                    core::Json line = std::move(lines_.front());
                    lines_.pop_front();
                    if (line.contains("event"))
                        events_.push_back(std::move(line));
                    else
                        found = std::move(line);
                }
                return found.is_object();
            },
            bound);
        return found;
    }
    core::Json call(const std::string& name, const core::Json& args) {
        send(name, args);
        return answer();
    }
    // The payload of the next event of that name not taken before, waiting
    // for it; null when none came within `bound`.
    core::Json event(const std::string& name, std::chrono::milliseconds bound = 30s) {
        core::Json found;
        testing_support::run_loop_until(
            [&] {
                read_lines();
                for (auto it = lines_.begin(); it != lines_.end();) {
                    if (it->contains("event")) {
                        events_.push_back(std::move(*it));
                        it = lines_.erase(it);
                    } else {
                        ++it;
                    }
                }
                for (auto it = events_.begin(); it != events_.end(); ++it) {
                    if ((*it)["event"] == name) {
                        found = (*it)["payload"];
                        events_.erase(it);
                        return true;
                    }
                }
                return false;
            },
            bound);
        return found;
    }
    void end_input() {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    // The exit code once the driver has ended by itself.
    std::optional<int> wait_exit(std::chrono::milliseconds bound = 60s) {
        std::optional<int> code;
        testing_support::run_loop_until(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                pid_ = 0;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            bound);
        return code;
    }

  private:
    void read_lines() {
        testing_support::take_json_lines(
            out_, pending_, [&](core::Json line) { lines_.push_back(std::move(line)); });
    }

    GPid pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::deque<core::Json> lines_;
    std::vector<core::Json> events_;
};

}  // namespace driver_test
