// What the roads share beyond the end-to-end steps (e2e/app_steps.h) and the
// model host (e2e/model_host.h): the private XDG home the app runs in, and
// each road's folder of screenshots, <build>/road-screenshots/<road>/.
#pragma once

#include "capture/pulse_server.h"
#include "core/json.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/process_tree.h"
#include "engine/loopback_https_server.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace roads {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using e2e::ModelHost;

inline e2e::ScreenShots road_shots(const std::string& road) {
    return e2e::ScreenShots(testing_support::binary_dir() / "road-screenshots" / road);
}

// Ends the app with `signal` (SIGKILL unless told); every process it had
// started ends with it.
inline void kill_app(pid_t pid, int signal = SIGKILL) {
    auto helpers = e2e::descendants(pid);
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_TRUE(e2e::within(std::chrono::seconds(60), [&] { return !e2e::alive(pid); }));
    for (pid_t helper : helpers) {
        EXPECT_TRUE(e2e::within(std::chrono::seconds(10), [&] { return !e2e::alive(helper); }))
            << "process " << helper << " outlived the app: "
            << testing_support::read_file("/proc/" + std::to_string(helper) + "/cmdline");
    }
}

// Starts a meeting with the shortcut and plays speech until its live lines
// show in the console.
inline void meeting_with_live_lines(e2e::WebDriver& driver,
                                    const capture_testing::PulseServer& pulse) {
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver.wait_for_text("Listening", std::chrono::seconds(30))) << driver.page_text();
    pulse.play(testing_support::test_data_dir() / "jfk.wav");
    ASSERT_TRUE(e2e::within(std::chrono::seconds(240), [&] {
        return driver.execute(
                   "return document.querySelectorAll("
                   "\"[data-testid='live-transcript'] article\").length;") > 0;
    })) << driver.page_text();
}

// Puts the home's documents folder, and with it the export folder and the
// recordings kept there, inside the home: <home>/Documents.
inline void documents_in_home(const e2e::DesktopHome& home) {
    const fs::path root = home.data_dir().parent_path();
    testing_support::write_file(root / "config" / "user-dirs.dirs",
                                "XDG_DOCUMENTS_DIR=\"" + (root / "Documents").string() + "\"\n");
}

// The kept recordings whose names start with `prefix`: the files of a
// "Recordings" folder anywhere in the home.
inline std::vector<fs::path> kept_recordings(const e2e::DesktopHome& home,
                                             const std::string& prefix = "") {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home.data_dir().parent_path(), ec)) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() == "Recordings" &&
            entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    return found;
}

// Letters and digits only, lower-cased: a live line and its saved copy agree
// on these whatever the page's clean-up did to spaces and punctuation.
inline std::string letters(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out.push_back(static_cast<char>(std::tolower(c)));
    }
    return out;
}

// The process of the app's visible main window; -1 without one.
inline pid_t app_pid() {
    std::string window = e2e::visible_window("ORVEL");
    if (window.empty())
        return -1;
    return std::stoi(e2e::run_tool({"/usr/bin/xdotool", "getwindowpid", window}));
}

// The X window id a helper program reported in its {"window": id} line;
// empty before it did.
inline std::string reported_window(const e2e::AppProcess& program) {
    std::istringstream lines(program.output());
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("window"))
            return std::to_string(json["window"].get<unsigned long>());
    }
    return {};
}

// The text window's last reported text, from its {"text": ...} lines.
inline std::string typed_text(const e2e::AppProcess& window) {
    std::string last;
    std::istringstream lines(window.output());
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("text"))
            last = json["text"].get<std::string>();
    }
    return last;
}

// `text` without the spaces and line ends around it (as typed text comes).
inline std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \n"));
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

// Sets the folder of the Markdown copies in Settings, and waits until it is
// saved; leaves Settings open.
inline void set_vault_folder(e2e::WebDriver& driver, const e2e::DesktopHome& home,
                             const fs::path& folder) {
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.click("Integrations"));
    e2e::type_into(driver, "input[aria-label='Obsidian folder']", folder.string());
    ASSERT_TRUE(e2e::within(std::chrono::seconds(30), [&] {
        return testing_support::read_file(home.app_data_dir() / "settings.json")
                   .find(folder.string()) != std::string::npos;
    }));
}

// The last `lines` lines of the app's daily log in `home` (of those `wanted`
// when given), for a failure's message.
inline std::string app_log_tail(const e2e::DesktopHome& home, std::size_t lines = 60,
                                const std::function<bool(const std::string&)>& wanted = {}) {
    std::istringstream text(home.app_logs());
    std::vector<std::string> kept;
    for (std::string line; std::getline(text, line);) {
        if (wanted && !wanted(line))
            continue;
        kept.push_back(line);
        if (kept.size() > lines)
            kept.erase(kept.begin());
    }
    std::string tail;
    for (const auto& line : kept)
        tail += line + "\n";
    return tail;
}

// A road on the real app in a private home, its models served by the test's
// host and its pages driven over WebDriver once started.
class AppRoad : public capture_testing::WithPulseServer {
  protected:
    // A failed road shows what the app logged last, whatever the failure
    // said: its home goes with the test.
    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- the app's log, its last lines:\n"
                      << app_log_tail(home_) << std::flush;
    }
    void start_app() {
        driver_ = std::make_unique<e2e::WebDriver>(
            ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, app_env());
    }
    // What the app is started with: its home's variables, its model host's,
    // and extra_env_ over them.
    std::map<std::string, std::string> app_env() const {
        auto env = host_.app_env(home_);
        for (const auto& [name, value] : extra_env_)
            env[name] = value;
        return env;
    }

    ModelHost host_;
    e2e::DesktopHome home_;
    std::unique_ptr<e2e::WebDriver> driver_;
    // Variables a road starts the app with beyond its home's and its model
    // host's (a folder of stand-in programs first on PATH, say).
    std::map<std::string, std::string> extra_env_;
};

// How many times a repeated road goes round: `usual`, or the number in
// ORVEL_ROAD_ROUNDS (the sanitizer run walks a few rounds only).
inline int road_rounds(int usual) {
    const char* rounds = std::getenv("ORVEL_ROAD_ROUNDS");
    return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : usual;
}

// The rounds of a repeated road within the road's time: `rounds` rounds,
// or fewer on a machine too slow or too loaded for them, where the road
// stops once at least `least` rounds are done and the time left to it is
// under twice its longest round so far. The rounds walked show in the log.
class RoundsWithin {
  public:
    RoundsWithin(int rounds, int least, std::chrono::steady_clock::duration share)
        : rounds_(rounds), least_(least), end_(std::chrono::steady_clock::now() + share) {}

    // Whether another round starts (the one before it has ended).
    bool another() {
        const auto now = std::chrono::steady_clock::now();
        if (done_ > 0)
            longest_ = std::max(longest_, now - last_start_);
        if (done_ >= rounds_ || (done_ >= least_ && end_ - now < 2 * longest_))
            return false;
        last_start_ = now;
        ++done_;
        return true;
    }
    int done() const { return done_; }

  private:
    int rounds_;
    int least_;
    std::chrono::steady_clock::time_point end_;
    std::chrono::steady_clock::time_point last_start_;
    std::chrono::steady_clock::duration longest_{0};
    int done_ = 0;
};

// Threads that keep half of the cores this process may run on busy while it
// lives (at least one): the loaded machine a road is also walked on. A run
// pinned to a few cores is loaded as much as one given the whole machine.
class CpuBurner {
  public:
    CpuBurner() {
        cpu_set_t usable;
        CPU_ZERO(&usable);
        int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 2;
        for (int i = 0; i < std::max(1, cores / 2); ++i) {
            threads_.emplace_back([this] {
                unsigned long spins = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    ++spins;
                sink_ += spins;
            });
        }
    }
    ~CpuBurner() {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }
    CpuBurner(const CpuBurner&) = delete;
    CpuBurner& operator=(const CpuBurner&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> sink_{0};
    std::vector<std::thread> threads_;
};

// The two cases of a road walked many times in one run of the app: on a quiet
// machine, and beside a CPU burner that keeps half of the cores busy.
enum class RoadLoad { Quiet, BesideABurner };

inline std::string road_load_name(const testing::TestParamInfo<RoadLoad>& info) {
    return info.param == RoadLoad::Quiet ? "Quiet" : "BesideABurner";
}

}  // namespace roads
